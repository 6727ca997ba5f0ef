// Reads each picture named on the command line through QImageReader, as any
// Qt program does, and prints what it got: "FILE FORMAT WxH COLOURS CHECKSUM"
// (the checksum over the palette and the rows' pixels), or "FILE error
// TEXT". Built against one Qt by the package check, without the tests' own
// libraries, to run in the clean root.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList files = QCoreApplication::arguments().mid(1);
  int failures = 0;
  for (const QString& file : files) {
    QImageReader reader(file);
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull()) {
      std::printf("%s error %s\n", qPrintable(file), qPrintable(reader.errorString()));
      ++failures;
      continue;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QRgb colour : image.colorTable()) {
      const char bytes[4] = {char(qRed(colour)), char(qGreen(colour)), char(qBlue(colour)),
                             char(qAlpha(colour))};
      hash.addData(QByteArray::fromRawData(bytes, 4));
    }
    for (int y = 0; y < image.height(); ++y) {
      hash.addData(QByteArray::fromRawData(reinterpret_cast<const char*>(image.constScanLine(y)),
                                           image.width()));
    }
    std::printf("%s %s %dx%d %d %s\n", qPrintable(file), format.constData(), image.width(),
                image.height(), int(image.colorCount()), hash.result().toHex().constData());
  }
  return failures == 0 ? 0 : 1;
}
