// Text conversion in a WebAssembly module: the host (the JavaScript that
// loads the module) decodes, one character at a time, with its own decoder
// of code page 932; this file gives it the pieces the way iconv is given them
// on Linux, so that a comment reads the same in both. Only code page 932 into
// UTF-8 is known: that is all the faces built for the web convert.
#include <cstring>

#include "io/text_codec.h"

// Decodes all of in[0 .. count) as code page 932 into UTF-8 at `out`, which
// holds `capacity` bytes: the bytes written, -1 when the piece is not valid
// text, -2 when the host has no such decoder, -3 when the text needs more room.
extern "C" __attribute__((import_module("qtl"), import_name("decode_cp932"))) int32_t
QtlHostDecodeCp932(const char* in, size_t count, char* out, size_t capacity);

namespace qtl::text {

namespace {

// The longest character of code page 932, in bytes.
constexpr size_t kLongestCharacter = 2;

// The characters of `count` bytes of UTF-8: the bytes that are no continuation.
size_t CharacterCount(const char* utf8, int32_t count) {
  size_t characters = 0;
  for (int32_t i = 0; i < count; ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

bool IsSingleByteCharacter(unsigned char byte) {
  return byte >= 0xA1 && byte <= 0xDF;
}

bool IsName(const char* code, const char* name) {
  return std::strcmp(code, name) == 0;
}

}  // namespace

void CodePageName(unsigned codePage, char (&name)[16]) {
  const char* known = codePage == 65001 ? "UTF-8" : codePage == 932 ? "CP932" : "";
  std::strncpy(name, known, sizeof name);
}

TConversion Convert(const char* fromCode, const char* toCode, const char* in, size_t count,
                    char* out, size_t capacity, const TReplacement& replacement) {
  TConversion result;
  if (!IsName(fromCode, "CP932") || !IsName(toCode, "UTF-8")) {
    result.first = TTrouble::UnknownEncoding;
    return result;
  }
  size_t at = 0;
  while (at < count) {
    const auto byte = static_cast<unsigned char>(in[at]);
    int32_t written = -1;
    size_t taken = 1;
    if (byte < 0x80) {
      // The ASCII bytes are themselves (some hosts' decoders exchange
      // control characters there).
      written = result.length == capacity ? -3 : 1;
      if (written == 1) out[result.length] = in[at];
    } else {
      // A character of two bytes where the pair is one; otherwise of one.
      for (taken = count - at < kLongestCharacter ? count - at : kLongestCharacter; taken > 0;
           --taken) {
        // Alone, only the half-width katakana are characters (some hosts
        // give the other bytes meanings of their own).
        if (taken == 1 && !IsSingleByteCharacter(byte)) break;
        written = QtlHostDecodeCp932(in + at, taken, out + result.length, capacity - result.length);
        if (written < -1 ||
            (written >= 0 && (taken == 1 || CharacterCount(out + result.length, written) == 1))) {
          break;
        }
        written = -1;
      }
    }
    if (written == -2) {
      result.first = TTrouble::UnknownEncoding;
      return result;
    }
    if (written == -3) {
      if (result.first == TTrouble::None) {
        result.first = TTrouble::NoRoom;
        result.firstAt = at;
      }
      break;
    }
    if (written >= 0) {
      result.length += static_cast<size_t>(written);
      at += taken;
      continue;
    }
    // Not valid: given up one byte at a time, as iconv's users do.
    if (result.first == TTrouble::None) {
      result.first = TTrouble::Invalid;
      result.firstAt = at;
    }
    if (replacement.stop) break;
    const size_t markLength = std::strlen(replacement.invalidMark);
    if (markLength > capacity - result.length) break;
    std::memcpy(out + result.length, replacement.invalidMark, markLength);
    result.length += markLength;
    ++at;
    ++result.replaced;
  }
  result.complete = at == count;
  return result;
}

}  // namespace qtl::text
