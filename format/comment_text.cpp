/*
 * Cuts the comment out of the raw header bytes, trims it and copies it with uniform line ends.
 * Indexes count from the start of the header, not of Comment. No NUL is appended, so the returned
 * length alone marks the end.
 */
#include "format/comment_text.h"

#include <cstring>

namespace qtl {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

bool IsBlank(uint8_t byte) {
  return byte <= 0x20;
}

}  // namespace

size_t BuildCommentText(const TQtlFileHeader& header, const TLeadBytes& leadBytes,
                        char (&text)[kMaxCommentTextSize]) {
  // The first 128 header bytes up to the first NUL; the comment starts at offset 3.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  const auto* nul = static_cast<const uint8_t*>(std::memchr(bytes, 0, 128));
  const size_t end = nul != nullptr ? static_cast<size_t>(nul - bytes) : 128;
  size_t first = offsetof(TQtlFileHeader, Comment);
  size_t last = end < first + sizeof header.Comment ? end : first + sizeof header.Comment;
  // A NUL within the magic puts the end at 2 or less, before the comment starts.
  if (last <= first) return 0;

  while (first < last && IsBlank(bytes[first])) ++first;
  while (last > first && IsBlank(bytes[last - 1])) --last;

  size_t length = 0;
  for (size_t i = first; i < last; ++i) {
    const uint8_t byte = bytes[i];
    if (leadBytes.IsLead(byte) && i + 1 < last) {
      text[length++] = static_cast<char>(byte);
      text[length++] = static_cast<char>(bytes[++i]);
    } else if (byte == kCR || byte == kLF) {
      text[length++] = static_cast<char>(kCR);
      text[length++] = static_cast<char>(kLF);
      // Skips the LF of an existing pair, so CR LF CR becomes two pairs, not three.
      if (byte == kCR && i + 1 < last && bytes[i + 1] == kLF) ++i;
    } else {
      text[length++] = static_cast<char>(byte);
    }
  }
  return length;
}

}  // namespace qtl
