// The load procedures: the picture as an indexed GIMP image, and the
// thumbnail for GIMP's open dialog.
#pragma once

#include <libgimp/gimp.h>

namespace qtl::gimp {

// An INDEXED image of one layer with the picture's 256 colours and its comment
// as the "gimp-comment" parasite; -1 with the error, and no image, otherwise.
gint32 LoadImage(const char* path, GError** error);

// What the thumbnail procedure returns.
struct TThumbnail {
  gint32 image = -1;  // an RGB image of at most `size` pixels a side
  gint32 width = 0;   // the picture's own size
  gint32 height = 0;
};

// The picture scaled down to fit `size` x `size` (never up), each pixel the
// mean of the colours it covers, without a full-size image in GIMP.
TThumbnail LoadThumbnail(const char* path, gint32 size, GError** error);

}  // namespace qtl::gimp
