// The comment of a QTL file header as text for the faces that speak UTF-8
// (gdk-pixbuf, Qt and the like): the comment as the host is given it
// (comment_text.h), read in code page 932, in which QTL comments are written,
// with U+FFFD for bytes that are not valid there, and LF line breaks.
#pragma once

#include <cstddef>

#include "format/comment_text.h"
#include "format/qtl_records.h"

namespace qtl {

// A byte of code page 932 gives three bytes of UTF-8 at most (U+FFFD too),
// and the text ends with a NUL.
inline constexpr size_t kMaxCommentUtf8Size = 3 * kMaxCommentTextSize + 1;

// Writes the comment into `utf8`, NUL-ended, and returns its length: 0 for
// no comment, and where the system cannot convert code page 932.
size_t CommentUtf8(const TQtlFileHeader& header, char (&utf8)[kMaxCommentUtf8Size]);

}  // namespace qtl
