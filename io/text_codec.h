// Text from one encoding to another, through the C library's iconv (Linux).
//
// The faces that show or take a comment on Linux (the tools, the gdk-pixbuf
// loader) share this one helper; it writes into the caller's buffer and
// allocates nothing of its own, so that a face built without exceptions can
// use it. What to do with text that does not convert is the caller's choice:
// put a replacement in its place and go on, or stop there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtl::text {

// The Unicode replacement character U+FFFD, in UTF-8.
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// The code page QTL comments are written in when nothing else is said.
inline constexpr unsigned kQtlCodePage = 932;

// iconv's name of a Windows code page: "CP932", "UTF-8" for 65001. The name
// is written into `name`, which holds any of them.
void CodePageName(unsigned codePage, char (&name)[16]);

enum class TTrouble {
  None,             // everything converted
  UnknownEncoding,  // iconv knows one of the two encodings not
  Invalid,          // a byte sequence that is not valid in the source encoding
  Unrepresentable,  // a character that the target encoding has no place for
  NoRoom,           // the output buffer is full
};

struct TConversion {
  size_t length = 0;                // bytes written to the output
  TTrouble first = TTrouble::None;  // the first trouble met, if any
  size_t firstAt = 0;               // where in the input it was met
  size_t replaced = 0;              // input pieces that were replaced
  bool complete = false;            // all of the input was converted or replaced
};

// What becomes of input that does not convert. With `stop`, the conversion
// ends at the first such piece (the output holds what came before it).
// Otherwise an invalid byte gives `invalidMark` and an unrepresentable
// character gives `unrepresentableMark`, both already in the target encoding.
struct TReplacement {
  bool stop = false;
  const char* invalidMark = "?";
  const char* unrepresentableMark = "?";
};

// Converts `count` bytes of `in` from `fromCode` to `toCode` into `out`, which
// holds `capacity` bytes. An invalid sequence is given up one byte at a time;
// an unrepresentable character (the source being UTF-8) as a whole.
TConversion Convert(const char* fromCode, const char* toCode, const char* in, size_t count,
                    char* out, size_t capacity, const TReplacement& replacement);

}  // namespace qtl::text
