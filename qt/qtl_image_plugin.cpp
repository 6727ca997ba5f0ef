// The Qt image plug-in for QTL pictures (imageformats/libqtlimp-qt6.so and
// libqtlimp-qt5.so, one source for both Qt versions).
//
// It has no decoder of its own: the head is peeked and tested by the core's
// ReadPictureHead, and the picture is decoded by the core's steps from a
// TStream: a TBufferStream over a QBuffer's bytes where they lie, a small
// stream over any device that can seek, or a TBufferStream over the whole of
// a sequential device read into memory. The rows go straight into the
// QImage, whose 8-bit rows are padded to 4 bytes as the block's are, turned
// top-down on the way by the core.
// Every failure is logged, in the gdk-pixbuf loader's words, to the category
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
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "format/comment_utf8.h"
#include "format/load_messages.h"
#include "format/palette_colours.h"
#include "format/qtl_picture.h"
#include "format/qtl_records.h"
#include "format/run_length.h"
#include "io/stream.h"

namespace {

Q_LOGGING_CATEGORY(lcQtl, "qtlimp")

// A picture whose QImage would take this much memory or more is refused
// before anything is allocated for it (16384 x 65536 pixels would take it),
// as the gdk-pixbuf loader refuses its own. Qt 6 also has the reader's
// allocation limit, which is usually lower.
constexpr uint64_t kMaxPictureMemory = uint64_t{1} << 30;

using qtl::kBrokenMessage;
using qtl::kMemoryMessage;
using qtl::kUndecodableMessage;
using qtl::kUnreadableMessage;

// Tests a head (the file header and palette) as the decoder does: true for
// one it takes.
bool TestPictureHead(const char* bytes, qint64 count, qtl::TPictureHead& head) {
  if (count < qtl::kHeaderAndPaletteSize) return false;
  // The view is only read; TBufferStream takes a writable block all the same.
  qtl::TBufferStream source(const_cast<char*>(bytes), qtl::kHeaderAndPaletteSize);
  return qtl::ReadPictureHead(source, head).Ok();
}

// The head at the device's position, peeked: the position stays.
bool PeekPictureHead(QIODevice* device, qtl::TPictureHead& head) {
  if (device == nullptr) return false;
  char bytes[qtl::kHeaderAndPaletteSize];
  return TestPictureHead(bytes, device->peek(bytes, sizeof bytes), head);
}

// Whether the image of a `width` x `height` picture (both positive), its rows
// 32-bit aligned, stays below the module's bound, and in Qt 6 within the
// reader's allocation limit (in MiB, 0 for none). That limit is applied as
// QImageIOHandler::allocateImage applies it, to 4 bytes a pixel (the form
// Qt converts most pictures to for showing them): refused past the limit.
bool FitsTheMemoryLimit(int32_t width, int32_t height) {
  // At most 2^31 bytes a row times fewer than 2^31 rows: no overflow.
  const uint64_t bytes = qtl::RowStride(width) * static_cast<uint64_t>(height);
  if (bytes >= kMaxPictureMemory) return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const uint64_t limit = static_cast<uint64_t>(std::max(QImageReader::allocationLimit(), 0));
  const uint64_t shown = 4 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (limit > 0 && shown > limit * 1024 * 1024) return false;
#endif
  return true;
}

// Why a head does not open, or null when it does: the loader's tests in the
// loader's order (dimensions and magic, the memory limit), then the decoder's.
const char* RefusalOf(const char* bytes, qint64 count, qtl::TPictureHead& head,
                      char (&sizeMessage)[qtl::kTooLargeMessageSize]) {
  qtl::TQtlFileHeader header;
  if (count < qint64{sizeof header}) return kBrokenMessage;
  std::memcpy(&header, bytes, sizeof header);
  if (!qtl::HasDecodableDimensions(header) || !qtl::HasQtlMagic(header.Magic)) {
    return kBrokenMessage;
  }
  if (!FitsTheMemoryLimit(header.Width, header.Height)) {
    qtl::TooLargeMessage(header.Width, header.Height, sizeMessage);
    return sizeMessage;
  }
  return TestPictureHead(bytes, count, head) ? nullptr : kBrokenMessage;
}

// Appends up to `limit` bytes of the device to `bytes`, in as many reads as
// it takes (a pipe or socket may give a few at a time); -1: to its end,
// whatever its size. False when the device fails.
bool ReadInto(QIODevice* device, QByteArray& bytes, qint64 limit) {
  constexpr qint64 kChunk = 64 * 1024;
  for (qint64 wanted = limit; limit < 0 || wanted > 0;) {
    const qint64 chunk = limit < 0 ? std::max(kChunk, device->bytesAvailable()) : wanted;
    const qint64 size = bytes.size();
    if (chunk > qint64{INT_MAX} - size) return false;  // beyond what a QByteArray holds
    bytes.resize(static_cast<int>(size + chunk));
    const qint64 got = device->read(bytes.data() + size, chunk);
    bytes.resize(static_cast<int>(size + std::max(got, qint64{0})));
    if (got < 0) return false;
    if (got == 0) break;
    wanted -= got;
  }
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

// A device that can seek (a file, most of all) as the decoder's source, read
// where it stands in blocks of the decoder's own: no copy of the file is
// made. Offsets are from the device's position at the start, where the
// picture begins; a move before it fails and leaves the position.
class TDeviceStream final : public qtl::TStream {
 public:
  explicit TDeviceStream(QIODevice* device) : device_(device), start_(device->pos()) {}
  ~TDeviceStream() = default;

  int32_t Read(void* buffer, int32_t count) override {
    const qint64 got = device_->read(static_cast<char*>(buffer), count);
    return got > 0 ? static_cast<int32_t>(got) : 0;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  qtl::TStreamOffset Seek(qtl::TStreamOffset offset, qtl::TSeekOrigin origin) override {
    qint64 base = start_;
    if (origin == qtl::TSeekOrigin::Current) base = device_->pos();
    if (origin == qtl::TSeekOrigin::End) base = device_->size();
    qint64 target;
    if (__builtin_add_overflow(base, offset, &target) || target < start_) return -1;
    if (target != device_->pos() && !device_->seek(target)) return -1;
    return target - start_;
  }

 private:
  QIODevice* device_;
  qint64 start_;
};

// The file header, palette and pixel block from the source into `image`
// (allocated for the head), its rows top-down, and `palette`; the rows are
// turned over on the way, through `band` (TopDownBandSize bytes).
qtl::TOutcome DecodeInto(qtl::TStream& source, qtl::TPictureHead& head, QImage& image,
                         uint8_t* band, uint8_t (&palette)[qtl::kPaletteSize]) {
  qtl::TOutcome outcome = qtl::ReadPictureHead(source, head);
  if (outcome.Ok()) outcome = qtl::ReadPalette(source, palette);
  if (!outcome.Ok()) return outcome;
  return qtl::ReadPixelRowsTopDown(source, head, image.bits(), band);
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
    // A buffer is read where it lies, and a device that can seek through a
    // stream over it. A sequential one (a pipe, a socket) is read to its end,
    // whatever its size, into memory of our own: the block header may be
    // shorter than the 128 bytes the decoder reads first and send it back.
    auto* buffer = qobject_cast<QBuffer*>(source);
    const bool sequential = buffer == nullptr && source->isSequential();
    QByteArray owned;
    char peeked[qtl::kHeaderAndPaletteSize];
    const char* bytes = peeked;
    qint64 count = 0;
    qint64 start = 0;
    if (buffer != nullptr) {
      start = buffer->pos();
      bytes = buffer->data().constData() + start;
      count = std::max(qint64{buffer->data().size()} - start, qint64{0});
    } else if (sequential) {
      // What a sequential device gives at once may be less than the head.
      if (!ReadInto(source, owned, qtl::kHeaderAndPaletteSize)) return kUnreadableMessage;
      bytes = owned.constData();
      count = owned.size();
    } else {
      count = source->peek(peeked, sizeof peeked);
    }
    qtl::TPictureHead head;
    if (const char* refusal = RefusalOf(bytes, count, head, failure_)) return refusal;
    QImage decoded = AllocateImage(head);
    if (decoded.isNull()) return kMemoryMessage;
    // Indexed8 rows are 32-bit aligned like the block's: the rows go straight
    // into the image's memory, each band of them copied there from a small
    // block that stays in the processor's caches.
    if (static_cast<size_t>(decoded.bytesPerLine()) != head.stride) return kUndecodableMessage;
    const std::unique_ptr<uint8_t, decltype(&std::free)> band(
        static_cast<uint8_t*>(std::malloc(qtl::TopDownBandSize(head.stride))), &std::free);
    if (band == nullptr) return kMemoryMessage;

    uint8_t palette[qtl::kPaletteSize];
    qtl::TOutcome outcome = qtl::kOk;
    if (buffer == nullptr && !sequential) {
      TDeviceStream stream(source);
      outcome = DecodeInto(stream, head, decoded, band.get(), palette);
    } else {
      if (sequential) {
        if (!ReadInto(source, owned, -1)) return kUnreadableMessage;
        bytes = owned.constData();
        count = owned.size();
      }
      // The view is only read; TBufferStream takes a writable block all the same.
      qtl::TBufferStream stream(const_cast<char*>(bytes), count);
      outcome = DecodeInto(stream, head, decoded, band.get(), palette);
      if (buffer != nullptr) buffer->seek(start + std::min<qint64>(stream.Position(), count));
    }
    if (!outcome.Ok()) return qtl::MessageOfOutcome(outcome);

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

  char failure_[qtl::kTooLargeMessageSize] = {};  // a refusal that names the picture's size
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
