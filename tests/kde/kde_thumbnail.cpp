// Makes a thumbnail of each file named on the command line as KDE's file
// manager does, through KIO's PreviewJob and the thumbnailers installed
// (KDE's image thumbnailer reads any image/* type that a Qt image plug-in
// reads), and writes it as PNG beside the file's name: "FILE.thumbnail.png".
// Prints "FILE WxH" for each thumbnail made, "FILE failed" for each that
// was not, and exits 1 when one failed.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QGuiApplication>
#include <QPixmap>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  KFileItemList items;
  for (const QString& file : QCoreApplication::arguments().mid(1)) {
    items.append(KFileItem(QUrl::fromLocalFile(file)));
  }
  const QStringList thumbnailers = KIO::PreviewJob::availablePlugins();
  KIO::PreviewJob* job = KIO::filePreview(items, QSize(128, 128), &thumbnailers);
  job->setScaleType(KIO::PreviewJob::ScaledAndCached);
  int failures = 0;
  QObject::connect(job, &KIO::PreviewJob::gotPreview,
                   [](const KFileItem& item, const QPixmap& preview) {
                     const QString file = item.url().toLocalFile();
                     preview.save(file + QStringLiteral(".thumbnail.png"), "PNG");
                     std::printf("%s %dx%d\n", qPrintable(file), preview.width(), preview.height());
                   });
  QObject::connect(job, &KIO::PreviewJob::failed, [&failures](const KFileItem& item) {
    std::printf("%s failed\n", qPrintable(item.url().toLocalFile()));
    ++failures;
  });
  QObject::connect(job, &KJob::result, &application, &QCoreApplication::quit);
  application.exec();
  return failures == 0 && job->error() == 0 ? 0 : 1;
}
