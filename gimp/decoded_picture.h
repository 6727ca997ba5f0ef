// A QTL file decoded into memory for GIMP: rows top-down, the colour map as
// GIMP takes it (red, green, blue), and the comment as UTF-8. The decoding is
// the core's (format/qtl_picture.h); only the layout is GIMP's.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "format/comment_utf8.h"
#include "format/palette_colours.h"

namespace qtl::gimp {

class TDecodedPicture {
 public:
  TDecodedPicture() = default;
  TDecodedPicture(const TDecodedPicture&) = delete;
  TDecodedPicture& operator=(const TDecodedPicture&) = delete;
  ~TDecodedPicture() { g_free(rows_); }

  // Decodes the file at `path`; false with the error (the README's words for
  // the gdk-pixbuf loader) otherwise.
  bool Decode(const char* path, GError** error);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Top-down rows of `Stride()` bytes, one index a pixel, padding after each.
  const uint8_t* Rows() const { return rows_; }
  size_t Stride() const { return stride_; }
  // 256 colours, three bytes each.
  const uint8_t* Colours() const { return colours_; }
  // NUL-ended; empty when the picture has no comment.
  const char* Comment() const { return comment_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t stride_ = 0;
  uint8_t* rows_ = nullptr;
  uint8_t colours_[3 * kColourCount] = {};
  char comment_[kMaxCommentUtf8Size] = {};
};

// The error domain of the plug-in's messages.
GQuark ErrorDomain();

}  // namespace qtl::gimp
