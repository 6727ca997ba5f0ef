// The comment text of a QTL file header, as the host is given it.
#pragma once

#include <cstddef>

#include "format/qtl_records.h"
#include "io/code_page.h"

namespace qtl {

// At most 124 bytes of comment, each of which may become a CR LF pair.
inline constexpr size_t kMaxCommentTextSize = 2 * sizeof(TQtlFileHeader::Comment);

// Writes the comment of `header` into `text` and returns its length: the bytes
// from offset 3 up to the first NUL among bytes 0..127 (offset 126 at most),
// trimmed of bytes <= 0x20 at both ends, with every lone CR and lone LF made a
// CR LF pair. The byte after a lead byte in `leadBytes` is copied as it is.
size_t BuildCommentText(const TQtlFileHeader& header, const TLeadBytes& leadBytes,
                        char (&text)[kMaxCommentTextSize]);

}  // namespace qtl
