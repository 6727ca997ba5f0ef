// The export procedure's work once the image is decided on: the image as it
// shows (its visible layers flattened), its colour map and its pixels as a
// QTL picture, written whole or not at all.
#pragma once

#include <libgimp/gimp.h>

#include <string>

namespace qtl::gimp {

// The procedure's own options, after GIMP's five file-save parameters. Kept
// between runs with gimp_set_data (they hold no pointers).
struct TExportOptions {
  gint32 raw = 0;          // store the pixels raw instead of run-length coded
  gint32 saveComment = 1;  // store the image's comment
};

// Writes `image` to `path`: refused with the error, and nothing written, for
// an image that is not indexed, that has no visible layer or transparency
// that shows, or whose comment (`comment`, UTF-8, when saveComment) does not
// fit a QTL comment field. The image itself is left as it is.
bool ExportImage(gint32 image, const char* path, const TExportOptions& options,
                 const std::string& comment, GError** error);

// The image's "gimp-comment" parasite, or an empty text.
std::string ImageComment(gint32 image);

// Attaches `comment` as the image's parasite, or removes it for an empty one.
void SetImageComment(gint32 image, const std::string& comment);

}  // namespace qtl::gimp
