// The gdk-pixbuf loader module for QTL pictures (libpixbufloader-qtl.so).
//
// It has no decoder of its own: the bytes it is given are collected, viewed
// through a TBufferStream and decoded by the same steps as the plug-in's
// GetPicture (format/qtl_picture.h), into memory the loader owns. The 8-bit
// bottom-up rows that come back are turned into a top-down RGB pixbuf, and
// every result code into a GError.
//
//   fill_vtable, fill_info      the module's only exports (see qtl_loader.map)
//   load                        a whole FILE*, for gdk_pixbuf_new_from_file
//   begin_load, load_increment, stop_load
//                               GdkPixbufLoader: bytes are collected as they
//                               come, the size is reported once the file header
//                               is in, and the picture is decoded at the end
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "format/comment_utf8.h"
#include "format/header_check.h"
#include "format/load_messages.h"
#include "format/qtl_picture.h"
#include "format/qtl_records.h"
#include "io/stream.h"
#include "io/text_codec.h"

// A build of the loader for its tests makes any allocation of its own fail on
// request: the test program defines this.
#if defined(QTL_LOADER_ALLOCATION_SEAM)
bool QtlLoaderAllocationFails();
#else
constexpr bool QtlLoaderAllocationFails() {
  return false;
}
#endif

namespace {

using qtl::kBrokenMessage;
using qtl::kMemoryMessage;
using qtl::kTruncatedMessage;
using qtl::kUndecodableMessage;
using qtl::kUnreadableMessage;

void SetError(GError** error, GdkPixbufError code, const char* message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

// The decoder's result codes (and the raised failures it maps to codes).
void SetResultError(GError** error, qtl::TResultCode code) {
  switch (code) {
    case qtl::TResultCode::BrokenData:
      SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage);
      break;
    case qtl::TResultCode::ReadError:
      SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kTruncatedMessage);
      break;
    case qtl::TResultCode::AllocFailed:
    case qtl::TResultCode::MemoryError:
      SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, kMemoryMessage);
      break;
    default:
      SetError(error, GDK_PIXBUF_ERROR_FAILED, kUndecodableMessage);
      break;
  }
}

// --- The file header, read before the decoder runs ------------------------------

using qtl::CheckHeader;
using qtl::THeaderCheck;
using qtl::THeaderVerdict;

// Sets the error for a header that stops the load; false when there is none.
bool RefuseHeader(const THeaderCheck& check, GError** error) {
  switch (check.verdict) {
    case THeaderVerdict::Broken:
      SetResultError(error, qtl::TResultCode::BrokenData);
      return true;
    case THeaderVerdict::TooLarge: {
      char message[qtl::kTooLargeMessageSize];
      qtl::TooLargeMessage(check.width, check.height, message);
      SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, message);
      return true;
    }
    default:
      return false;
  }
}

// --- Decoding into memory of our own ----------------------------------------------

// The decoder's result codes, and the failures raised beneath it, as GErrors.
void SetOutcomeError(GError** error, const qtl::TOutcome& outcome) {
  if (const qtl::Exception* raised = outcome.Raised()) {
    switch (raised->Kind()) {
      case qtl::TFailureKind::ReadError:
        SetResultError(error, qtl::TResultCode::ReadError);
        return;
      case qtl::TFailureKind::OutOfMemory:
        SetResultError(error, qtl::TResultCode::MemoryError);
        return;
      default:
        SetResultError(error, qtl::TResultCode::InternalError);
        return;
    }
  }
  SetResultError(error, outcome.Code());
}

// The 8-bit rows, bottom row first and each padded to a multiple of 4, and the
// 256 RGBQUADs (blue, green, red, an unused fourth byte) become an RGB pixbuf
// with its rows top-down.
GdkPixbuf* PixbufOfIndices(const qtl::TPictureHead& head, const uint8_t* palette,
                           const uint8_t* indices, GError** error) {
  const int32_t width = head.header.Width;
  const int32_t height = head.header.Height;
  const size_t stride = head.stride;
  GdkPixbuf* pixbuf = QtlLoaderAllocationFails()
                          ? nullptr
                          : gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (pixbuf == nullptr) {
    SetResultError(error, qtl::TResultCode::AllocFailed);
    return nullptr;
  }
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const size_t rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* source = indices + static_cast<size_t>(height - 1 - y) * stride;
    guchar* target = pixels + static_cast<size_t>(y) * rowstride;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* entry = palette + 4 * size_t{source[x]};
      target[0] = entry[2];
      target[1] = entry[1];
      target[2] = entry[0];
      target += 3;
    }
  }
  return pixbuf;
}

// The picture's comment as the pixbuf option "comment", as gdk-pixbuf's own
// loaders give theirs: UTF-8, LF line breaks (CommentUtf8). Without iconv's
// CP932 the picture comes without its comment.
void SetCommentOption(GdkPixbuf* pixbuf, const qtl::TQtlFileHeader& header) {
  char utf8[qtl::kMaxCommentUtf8Size];
  if (qtl::CommentUtf8(header, utf8) > 0) gdk_pixbuf_set_option(pixbuf, "comment", utf8);
}

// The whole picture from the whole file: the header tests, then the same
// decoder as the plug-in's over a memory view of the bytes, into a pixel block
// of our own.
GdkPixbuf* DecodeQtl(const uint8_t* bytes, size_t count, GError** error) {
  if (RefuseHeader(CheckHeader(bytes, count), error)) return nullptr;
  if (count > static_cast<size_t>(INTPTR_MAX)) {
    SetResultError(error, qtl::TResultCode::MemoryError);
    return nullptr;
  }
  // The view is only read; TBufferStream takes a writable block all the same.
  qtl::TBufferStream source(const_cast<uint8_t*>(bytes), static_cast<qtl::TStreamOffset>(count));
  qtl::TPictureHead head;
  uint8_t palette[qtl::kPaletteSize];
  qtl::TOutcome outcome = qtl::ReadPictureHead(source, head);
  if (outcome.Ok()) outcome = qtl::ReadPalette(source, palette);
  if (!outcome.Ok()) {
    SetOutcomeError(error, outcome);
    return nullptr;
  }
  auto* indices = QtlLoaderAllocationFails()
                      ? nullptr
                      : static_cast<uint8_t*>(std::calloc(static_cast<size_t>(head.byteCount), 1));
  if (indices == nullptr) {
    SetResultError(error, qtl::TResultCode::AllocFailed);
    return nullptr;
  }
  outcome = qtl::ReadPixelData(source, indices, head.byteCount, nullptr, 0);
  GdkPixbuf* pixbuf = nullptr;
  if (outcome.Ok()) {
    pixbuf = PixbufOfIndices(head, palette, indices, error);
    if (pixbuf != nullptr) SetCommentOption(pixbuf, head.header);
  } else {
    SetOutcomeError(error, outcome);
  }
  std::free(indices);
  return pixbuf;
}

// --- Collecting the bytes ---------------------------------------------------------

// A growing copy of the bytes given so far.
class TByteCollector {
 public:
  TByteCollector() = default;
  TByteCollector(const TByteCollector&) = delete;
  TByteCollector& operator=(const TByteCollector&) = delete;
  ~TByteCollector() { std::free(bytes_); }

  // False when the memory for them cannot be had; nothing is added then.
  bool Append(const uint8_t* data, size_t count) {
    if (count == 0) return true;
    if (count > SIZE_MAX - size_) return false;
    if (size_ + count > capacity_) {
      size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
      while (capacity < size_ + count) {
        capacity = capacity > SIZE_MAX / 2 ? size_ + count : capacity * 2;
      }
      void* grown = QtlLoaderAllocationFails() ? nullptr : std::realloc(bytes_, capacity);
      if (grown == nullptr) return false;
      bytes_ = static_cast<uint8_t*>(grown);
      capacity_ = capacity;
    }
    std::memcpy(bytes_ + size_, data, count);
    size_ += count;
    return true;
  }

  const uint8_t* Data() const { return bytes_; }
  size_t Size() const { return size_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One load, whole-file or incremental. The header is tested as soon as it is
// in, so that a file that will not open is refused before the rest of it is
// collected, and the size is reported before any decoding.
class TQtlLoad {
 public:
  TQtlLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
           GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData)
      : sizeFunc_(sizeFunc),
        preparedFunc_(preparedFunc),
        updatedFunc_(updatedFunc),
        userData_(userData) {}

  bool Feed(const uint8_t* data, size_t count, GError** error) {
    if (refused_) return Refuse(error);
    if (unwanted_) return true;
    if (!bytes_.Append(data, count)) {
      refused_ = true;  // with an Incomplete refusal_: out of memory
      return Refuse(error);
    }
    if (headerDone_) return true;
    const THeaderCheck check = CheckHeader(bytes_.Data(), bytes_.Size());
    if (check.verdict == THeaderVerdict::Incomplete) return true;
    headerDone_ = true;
    if (check.verdict != THeaderVerdict::Decodable) {
      refusal_ = check;
      refused_ = true;
      return Refuse(error);
    }
    if (sizeFunc_ != nullptr) {
      gint width = check.width;
      gint height = check.height;
      sizeFunc_(&width, &height, userData_);
      // A size of nothing asks for no picture (as gdk_pixbuf_get_file_info does).
      unwanted_ = width <= 0 || height <= 0;
    }
    return true;
  }

  // Decodes what was collected.
  GdkPixbuf* Finish(GError** error) {
    if (refused_) {
      Refuse(error);
      return nullptr;
    }
    return DecodeQtl(bytes_.Data(), bytes_.Size(), error);
  }

  // The same, handing the pixbuf to the prepared and updated callbacks.
  bool FinishIncremental(GError** error) {
    if (unwanted_) return true;
    GdkPixbuf* pixbuf = Finish(error);
    if (pixbuf == nullptr) return false;
    if (preparedFunc_ != nullptr) preparedFunc_(pixbuf, nullptr, userData_);
    if (updatedFunc_ != nullptr) {
      updatedFunc_(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                   userData_);
    }
    g_object_unref(pixbuf);
    return true;
  }

 private:
  // After a refusal every call fails, with the same error.
  bool Refuse(GError** error) const {
    if (!RefuseHeader(refusal_, error)) SetResultError(error, qtl::TResultCode::AllocFailed);
    return false;
  }

  GdkPixbufModuleSizeFunc sizeFunc_;
  GdkPixbufModulePreparedFunc preparedFunc_;
  GdkPixbufModuleUpdatedFunc updatedFunc_;
  gpointer userData_;
  TByteCollector bytes_;
  bool headerDone_ = false;  // the header was tested and the size reported
  bool unwanted_ = false;    // the size callback asked for nothing: bytes are dropped
  bool refused_ = false;     // the load has failed: by refusal_, or for want of memory
  THeaderCheck refusal_;
};

// --- The module's functions ---------------------------------------------------------

GdkPixbuf* LoadFile(FILE* file, GError** error) {
  TQtlLoad load(nullptr, nullptr, nullptr, nullptr);
  // The header arrives in the first chunk, so a refused file is read no further.
  uint8_t chunk[16384];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (!load.Feed(chunk, got, error)) return nullptr;
  }
  if (std::ferror(file)) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, kUnreadableMessage);
    return nullptr;
  }
  return load.Finish(error);
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  auto* load = QtlLoaderAllocationFails()
                   ? nullptr
                   : new (std::nothrow) TQtlLoad(sizeFunc, preparedFunc, updatedFunc, userData);
  if (load == nullptr) SetResultError(error, qtl::TResultCode::AllocFailed);
  return load;
}

gboolean LoadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
  return static_cast<TQtlLoad*>(context)->Feed(buf, size, error) ? TRUE : FALSE;
}

gboolean StopLoad(gpointer context, GError** error) {
  auto* load = static_cast<TQtlLoad*>(context);
  const bool done = load->FinishIncremental(error);
  delete load;
  return done ? TRUE : FALSE;
}

// The format as gdk-pixbuf lists it. The strings are the module's own and
// never written to; the record's fields are not const.
char formatName[] = "qtl";
char formatDomain[] = "qtlimp";
char formatDescription[] = "Q-Tessel Image";
char formatLicense[] = "MIT";  // LICENSE
char signaturePrefix[] = "QTL";
char signatureMask[] = "   ";  // all three bytes must match
char mimeType[] = "image/x-qtl";
char extension[] = "qtl";

GdkPixbufModulePattern signature[] = {{signaturePrefix, signatureMask, 100}, {nullptr, nullptr, 0}};
gchar* mimeTypes[] = {mimeType, nullptr};
gchar* extensions[] = {extension, nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = LoadFile;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = formatName;
  info->signature = signature;
  info->domain = formatDomain;
  info->description = formatDescription;
  info->mime_types = mimeTypes;
  info->extensions = extensions;
  // Each load has its own state, and the heap behind the decoder takes a lock.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->disabled = FALSE;
  info->license = formatLicense;
}

}  // extern "C"
