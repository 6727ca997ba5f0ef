// The Qt image plug-in for QTL pictures (imageformats/libqtlimp-qt6.so and
// libqtlimp-qt5.so, one source for both Qt versions).
//
// It has no decoder of its own: the head is peeked and tested by the core's
// ReadPictureHead, the picture's bytes are viewed through a TBufferStream and
// the pixel block is decoded by the core's ReadPixelData straight into the
// QImage, whose 8-bit rows are padded to 4 bytes as the block's are. Every
// failure is logged, in the gdk-pixbuf loader's words, to the category
// "qtlimp", and read() returns false.
//
//   TQtlHandler   canRead and option(Size, ImageFormat) from the peeked head,
//                 read() for the whole picture
//   TQtlPlugin    the factory Qt finds through its metadata (qtl.json)
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageIOPlugin>
#include <QtGui/QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "format/comment_utf8.h"
#include "format/palette_colours.h"
#include "format/qtl_picture.h"
#include "format/qtl_records.h"
#include "io/stream.h"

namespace {

Q_LOGGING_CATEGORY(lcQtl, "qtlimp")

// A picture whose QImage would take this much memory or more is refused
// before anything is allocated for it (16384 x 65536 pixels would take it),
// as the gdk-pixbuf loader refuses its own. Qt 6 also has the reader's
// allocation limit, which is usually lower.
constexpr uint64_t kMaxPictureMemory = uint64_t{1} << 30;

// What a person reads when a picture does not open: the gdk-pixbuf loader's words.
constexpr char kBrokenMessage[] = "The file is broken, or is not a QTL picture.";
constexpr char kTruncatedMessage[] = "The file ends too early.";
constexpr char kMemoryMessage[] = "There is not enough memory for the picture.";
constexpr char kUndecodableMessage[] = "The picture could not be decoded.";

// The decoder's result codes, and the failures raised beneath it, as messages.
const char* MessageOf(const qtl::TOutcome& outcome) {
  if (const qtl::Exception* raised = outcome.Raised()) {
    switch (raised->Kind()) {
      case qtl::TFailureKind::ReadError:
        return kTruncatedMessage;
      case qtl::TFailureKind::OutOfMemory:
        return kMemoryMessage;
      default:
        return kUndecodableMessage;
    }
  }
  switch (outcome.Code()) {
    case qtl::TResultCode::BrokenData:
      return kBrokenMessage;
      // A head that passed, then a short read: the source said "no more".
    case qtl::TResultCode::ReadError:
      return kTruncatedMessage;
    case qtl::TResultCode::AllocFailed:
    case qtl::TResultCode::MemoryError:
      return kMemoryMessage;
    default:
      return kUndecodableMessage;
  }
}

// The file header and palette, peeked (the device's position stays), and
// tested by the core: true for a head that the decoder takes.
bool PeekPictureHead(QIODevice* device, qtl::TPictureHead& head) {
  if (device == nullptr) return false;
  char bytes[qtl::kHeaderAndPaletteSize];
  const qint64 got = device->peek(bytes, sizeof bytes);
  if (got != qint64{sizeof bytes}) return false;
  qtl::TBufferStream source(bytes, sizeof bytes);
  return qtl::ReadPictureHead(source, head).Ok();
}

// The reader's allocation limit (Qt 6; in MiB, 0 for none) and the module's
// own bound, applied to the image's bytes as QImageIOHandler::allocateImage
// applies the limit: refused when the whole MiBs reach it.
bool FitsTheMemoryLimit(const qtl::TPictureHead& head) {
  const auto bytes = static_cast<uint64_t>(head.byteCount);
  if (bytes >= kMaxPictureMemory) return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const int limit = QImageReader::allocationLimit();
  if (limit > 0 && bytes / (1024 * 1024) >= static_cast<uint64_t>(limit)) return false;
#endif
  return true;
}

// An Indexed8 image of the picture's size, or a null one when there is no memory.
QImage AllocateImage(const qtl::TPictureHead& head) {
  const QSize size(head.header.Width, head.header.Height);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QImage image;
  if (!QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, &image)) return QImage();
  return image;
#else
  return QImage(size, QImage::Format_Indexed8);
#endif
}

// Rows come bottom-up from the pixel block: the image's rows, each the
// block's stride long, are turned top-down in place.
void TurnRowsOver(QImage& image, size_t stride) {
  const int height = image.height();
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uchar* upper = image.scanLine(top);
    std::swap_ranges(upper, upper + stride, image.scanLine(bottom));
  }
}

class TQtlHandler final : public QImageIOHandler {
 public:
  bool canRead() const override {
    if (!CanRead(device())) return false;
    setFormat("qtl");
    return true;
  }

  // The signature and a header the decoder takes, from the peeked head alone.
  static bool CanRead(QIODevice* device) {
    qtl::TPictureHead head;
    return PeekPictureHead(device, head);
  }

  bool read(QImage* image) override {
    const char* failure = Decode(*image);
    if (failure == nullptr) return true;
    qCWarning(lcQtl, "%s", failure);
    return false;
  }

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ImageFormat;
  }

  QVariant option(ImageOption option) const override {
    if (!supportsOption(option)) return QVariant();
    qtl::TPictureHead head;
    if (!PeekPictureHead(device(), head)) return QVariant();
    if (option == Size) return QSize(head.header.Width, head.header.Height);
    return QImage::Format_Indexed8;
  }

 private:
  // Decodes the picture at the device's position into `image`; returns the
  // reason it could not, or null. The head is tested and the image allocated
  // before the rest of the device is read.
  const char* Decode(QImage& image) {
    QIODevice* source = device();
    if (source == nullptr) return kUndecodableMessage;
    qtl::TPictureHead head;
    if (!PeekPictureHead(source, head)) return kBrokenMessage;
    if (!FitsTheMemoryLimit(head)) {
      failure_ = QStringLiteral("The picture is too large to open (%1 × %2 pixels).")
                     .arg(head.header.Width)
                     .arg(head.header.Height)
                     .toUtf8();
      return failure_.constData();
    }
    QImage decoded = AllocateImage(head);
    if (decoded.isNull()) return kMemoryMessage;

    // A buffer is read where it lies; any other device (a file, a pipe, a
    // socket) is read to its end, whatever its size, into memory of our own.
    // The block header may be shorter than the 128 bytes the decoder reads
    // first and send it back, which no sequential device allows.
    QByteArray owned;
    const char* bytes = nullptr;
    qint64 count = 0;
    qint64 start = 0;
    auto* buffer = qobject_cast<QBuffer*>(source);
    if (buffer != nullptr) {
      start = buffer->pos();
      bytes = buffer->data().constData() + start;
      count = buffer->data().size() - start;
    } else {
      owned = source->readAll();
      bytes = owned.constData();
      count = owned.size();
    }
    // The view is only read; TBufferStream takes a writable block all the same.
    qtl::TBufferStream stream(const_cast<char*>(bytes), count);
    qtl::TOutcome outcome = qtl::ReadPictureHead(stream, head);
    uint8_t palette[qtl::kPaletteSize];
    if (outcome.Ok()) outcome = qtl::ReadPalette(stream, palette);
    if (!outcome.Ok()) return MessageOf(outcome);

    // Indexed8 rows are 32-bit aligned like the block's: the block goes
    // straight into the image's memory and its rows are turned over there,
    // which saves a second picture-sized block and a copy out of it.
    if (static_cast<size_t>(decoded.bytesPerLine()) != head.stride) return kUndecodableMessage;
    outcome = qtl::ReadPixelData(stream, decoded.bits(), head.byteCount, nullptr, 0);
    if (buffer != nullptr) buffer->seek(start + stream.Position());
    if (!outcome.Ok()) return MessageOf(outcome);
    TurnRowsOver(decoded, head.stride);

    QVector<QRgb> colours(qtl::kColourCount);
    for (size_t i = 0; i < qtl::kColourCount; ++i) {
      colours[static_cast<int>(i)] = qtl::OpaqueColourOf(palette + 4 * i);
    }
    decoded.setColorTable(colours);
    char utf8[qtl::kMaxCommentUtf8Size];
    if (qtl::CommentUtf8(head.header, utf8) > 0) {
      const QString comment = QString::fromUtf8(utf8);
      decoded.setText(QStringLiteral("Comment"), comment);
      decoded.setText(QStringLiteral("Description"), comment);
    }
    image = decoded;
    return nullptr;
  }

  QByteArray failure_;  // the message of a refusal that names the picture's size
};

}  // namespace

class TQtlPlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "qtl.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "qtl") return CanRead;
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    return device->isReadable() && TQtlHandler::CanRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new TQtlHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("qtl") : format);
    return handler;
  }
};

#include "qtl_image_plugin.moc"
