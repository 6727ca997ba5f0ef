// The exports of the WebAssembly module (web/qtlimp.h): the same steps as the
// gdk-pixbuf loader's over a memory view of the caller's bytes, into the
// caller's memory, the rows turned over on the way.
#include <cstdlib>
#include <cstring>

#include "format/header_check.h"
#include "format/palette_colours.h"
#include "format/qtl_picture.h"
#include "format/run_length.h"
#include "io/stream.h"
#include "web/qtlimp.h"

static_assert(offsetof(QtlInfo, width) == 0);
static_assert(offsetof(QtlInfo, height) == 4);
static_assert(offsetof(QtlInfo, stride) == 8);
static_assert(offsetof(QtlInfo, blockSize) == 12);
static_assert(offsetof(QtlInfo, commentLength) == 16);
static_assert(offsetof(QtlInfo, rgb) == 20);
static_assert(offsetof(QtlInfo, comment) == 788);
static_assert(offsetof(QtlInfo, message) == 788 + qtl::kMaxCommentUtf8Size);

namespace {

void SetMessage(QtlInfo& info, const char* message) {
  std::strncpy(info.message, message, sizeof info.message - 1);
  info.message[sizeof info.message - 1] = '\0';
}

// A result code with the loader's message for it.
int32_t Fail(QtlInfo& info, qtl::TResultCode code) {
  switch (code) {
    case qtl::TResultCode::BrokenData:
      SetMessage(info, qtl::kBrokenMessage);
      return 3;
    case qtl::TResultCode::ReadError:
      SetMessage(info, qtl::kTruncatedMessage);
      return 6;
    case qtl::TResultCode::AllocFailed:
    case qtl::TResultCode::MemoryError:
      SetMessage(info, qtl::kMemoryMessage);
      return 4;
    default:
      SetMessage(info, qtl::kUndecodableMessage);
      return static_cast<int32_t>(code);
  }
}

// The same for what was raised beneath the decoder, or returned by it.
int32_t FailWith(QtlInfo& info, const qtl::TOutcome& outcome) {
  if (const qtl::Exception* raised = outcome.Raised()) {
    switch (raised->Kind()) {
      case qtl::TFailureKind::ReadError:
        return Fail(info, qtl::TResultCode::ReadError);
      case qtl::TFailureKind::OutOfMemory:
        return Fail(info, qtl::TResultCode::MemoryError);
      default:
        return Fail(info, qtl::TResultCode::InternalError);
    }
  }
  return Fail(info, outcome.Code());
}

// The header's tests and the bound, the file header and the palette; the
// source is left at the block header.
int32_t ReadHead(qtl::TBufferStream& source, const uint8_t* bytes, size_t count, QtlInfo& info,
                 qtl::TPictureHead& head) {
  std::memset(&info, 0, sizeof info);
  const qtl::THeaderCheck check = qtl::CheckHeader(bytes, count);
  info.width = check.width;
  info.height = check.height;
  if (check.verdict == qtl::THeaderVerdict::Broken) {
    return Fail(info, qtl::TResultCode::BrokenData);
  }
  if (check.verdict == qtl::THeaderVerdict::TooLarge) {
    qtl::TooLargeMessage(check.width, check.height, info.message);
    return 4;
  }
  uint8_t palette[qtl::kPaletteSize];
  qtl::TOutcome outcome = qtl::ReadPictureHead(source, head);
  if (outcome.Ok()) outcome = qtl::ReadPalette(source, palette);
  if (!outcome.Ok()) return FailWith(info, outcome);
  info.stride = static_cast<uint32_t>(head.stride);
  info.blockSize = static_cast<uint32_t>(head.byteCount);
  qtl::RgbOf(palette, reinterpret_cast<uint8_t(&)[3 * qtl::kColourCount]>(info.rgb));
  info.commentLength = static_cast<uint32_t>(qtl::CommentUtf8(head.header, info.comment));
  return 0;
}

}  // namespace

extern "C" {

__attribute__((export_name("qtl_alloc"))) void* qtl_alloc(size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

__attribute__((export_name("qtl_free"))) void qtl_free(void* block) {
  std::free(block);
}

__attribute__((export_name("qtl_message"))) const char* qtl_message(int32_t code) {
  switch (code) {
    case 3:
      return qtl::kBrokenMessage;
    case 6:
      return qtl::kTruncatedMessage;
    case 4:
      return qtl::kMemoryMessage;
    default:
      return qtl::kUndecodableMessage;
  }
}

__attribute__((export_name("qtl_probe"))) int32_t qtl_probe(const uint8_t* head, size_t count) {
  return count >= sizeof qtl::kQtlMagic && qtl::HasQtlMagic(head) ? 1 : 0;
}

__attribute__((export_name("qtl_read_info"))) int32_t qtl_read_info(const uint8_t* bytes,
                                                                    size_t count, QtlInfo* info) {
  // The view is only read; TBufferStream takes a writable block all the same.
  qtl::TBufferStream source(const_cast<uint8_t*>(bytes), static_cast<qtl::TStreamOffset>(count));
  qtl::TPictureHead head;
  return ReadHead(source, bytes, count, *info, head);
}

__attribute__((export_name("qtl_decode"))) int32_t qtl_decode(const uint8_t* bytes, size_t count,
                                                              uint8_t* pixels, size_t capacity,
                                                              QtlInfo* info) {
  qtl::TBufferStream source(const_cast<uint8_t*>(bytes), static_cast<qtl::TStreamOffset>(count));
  qtl::TPictureHead head;
  if (const int32_t code = ReadHead(source, bytes, count, *info, head); code != 0) return code;
  if (capacity < info->blockSize) return Fail(*info, qtl::TResultCode::AllocFailed);
  auto* band = static_cast<uint8_t*>(std::malloc(qtl::TopDownBandSize(head.stride)));
  if (band == nullptr) return Fail(*info, qtl::TResultCode::AllocFailed);
  const qtl::TOutcome outcome = qtl::ReadPixelRowsTopDown(source, head, pixels, band);
  std::free(band);
  if (!outcome.Ok()) return FailWith(*info, outcome);
  // The rows without their padding: each moves to an address no higher than its own.
  const auto width = static_cast<size_t>(info->width);
  if (head.stride != width) {
    for (size_t y = 1; y < static_cast<size_t>(info->height); ++y) {
      std::memmove(pixels + y * width, pixels + y * head.stride, width);
    }
  }
  return 0;
}

}  // extern "C"
