// What Qt's MIME database calls each file named on the command line, by its
// name and first bytes and by its name alone: "FILE TYPE NAME-ONLY-TYPE".
#include <QCoreApplication>
#include <QMimeDatabase>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QMimeDatabase database;
  const QStringList files = QCoreApplication::arguments().mid(1);
  for (const QString& file : files) {
    const QString type = database.mimeTypeForFile(file).name();
    const QString byName = database.mimeTypeForFile(file, QMimeDatabase::MatchExtension).name();
    std::printf("%s %s %s\n", qPrintable(file), qPrintable(type), qPrintable(byName));
  }
  return 0;
}
