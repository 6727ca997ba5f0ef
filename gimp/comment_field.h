// A comment typed in GIMP (UTF-8) as the bytes of a QTL comment field: code
// page 932, 124 bytes at most. The export dialog tells with it whether the
// text fits, and the export refuses what does not.
#pragma once

#include <cstddef>
#include <string>

namespace qtl::gimp {

// The comment field: bytes 3 to 126 of the file header.
inline constexpr size_t kCommentFieldSize = 124;

// Converts `utf8` into `bytes`; false with a sentence in `problem` when the
// text is not valid UTF-8, has a character that code page 932 has no place
// for, or takes more than the field holds.
bool CommentFieldOf(const char* utf8, std::string& bytes, std::string& problem);

}  // namespace qtl::gimp
