/*
 * Reads a QTL file from one stream in file order, head, palette, then pixels, and rearranges the
 * result for GIMP. The first failure ends the work and is handed on as a GError in this plug-in's
 * own domain.
 */
#include "gimp/decoded_picture.h"

#include <libgimp/gimp.h>

#include <cstring>

#include "format/load_messages.h"
#include "format/qtl_picture.h"
#include "io/stream.h"

namespace qtl::gimp {

namespace {

bool Fail(GError** error, const char* words) {
  g_set_error_literal(error, ErrorDomain(), 0, words);
  return false;
}

// The decoder leaves the bottom row first; GIMP takes the top row first.
void TurnRowsOver(uint8_t* rows, size_t stride, int32_t height) {
  // Whole strides are swapped, so padding travels with its row. With height 3 and stride 4 the
  // pointers start at 0 and 8, then meet at 4, and the middle row stays put; a single row is left
  // alone.
  uint8_t* top = rows;
  uint8_t* bottom = rows + stride * static_cast<size_t>(height - 1);
  while (top < bottom) {
    for (size_t i = 0; i < stride; ++i) {
      const uint8_t byte = top[i];
      top[i] = bottom[i];
      bottom[i] = byte;
    }
    top += stride;
    bottom -= stride;
  }
}

}  // namespace

GQuark ErrorDomain() {
  return g_quark_from_static_string("file-qtl-error-quark");
}

bool TDecodedPicture::Decode(const char* path, GError** error) {
  TFileStream source;
  TOutcome outcome = source.Open(path);
  TPictureHead head;
  uint8_t palette[kPaletteSize];
  // Each read runs only while the outcome is still good, so the one check below reports whichever
  // step failed first.
  if (outcome.Ok()) outcome = ReadPictureHead(source, head);
  if (outcome.Ok()) outcome = ReadPalette(source, palette);
  if (!outcome.Ok()) return Fail(error, MessageOfOutcome(outcome));
  // Checked before the allocation, so a picture GIMP could not hold costs no pixel memory.
  if (head.header.Width > GIMP_MAX_IMAGE_SIZE || head.header.Height > GIMP_MAX_IMAGE_SIZE) {
    char message[kTooLargeMessageSize];
    TooLargeMessage(head.header.Width, head.header.Height, message);
    return Fail(error, message);
  }
  // byteCount is positive and below 2 GiB (ReadPictureHead).
  rows_ = static_cast<uint8_t*>(g_try_malloc(static_cast<size_t>(head.byteCount)));
  if (rows_ == nullptr) return Fail(error, kMemoryMessage);
  outcome = ReadPixelData(source, rows_, head.byteCount, nullptr, 0);
  if (!outcome.Ok()) return Fail(error, MessageOfOutcome(outcome));
  // Set only once every read has succeeded. After a failed pixel read `rows_` still holds its
  // block, which the destructor frees.
  width_ = head.header.Width;
  height_ = head.header.Height;
  stride_ = head.stride;
  TurnRowsOver(rows_, stride_, height_);
  RgbOf(palette, colours_);
  CommentUtf8(head.header, comment_);
  return true;
}

}  // namespace qtl::gimp
