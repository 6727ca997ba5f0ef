// What a person reads when a picture does not open, in the faces that show
// a message of their own (the gdk-pixbuf loader, the Qt plug-in, the GIMP
// plug-in, the WebAssembly module): one table of words for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/outcome.h"
#include "io/result_code.h"

namespace qtl {

inline constexpr char kBrokenMessage[] = "The file is broken, or is not a QTL picture.";
inline constexpr char kTruncatedMessage[] = "The file ends too early.";
inline constexpr char kMemoryMessage[] = "There is not enough memory for the picture.";
inline constexpr char kUndecodableMessage[] = "The picture could not be decoded.";
inline constexpr char kUnreadableMessage[] = "The file could not be read.";

// "The picture is too large to open (W × H pixels)." with room for any two
// 32-bit numbers, and its NUL.
inline constexpr size_t kTooLargeMessageSize = 80;

namespace messages {

// Appends `text` at `at`; the caller has made room for it.
inline char* Append(char* at, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(at, text, length);
  return at + length;
}

// Appends `value` in decimal, a sign first when it is negative.
inline char* AppendNumber(char* at, int32_t value) {
  int64_t rest = value;
  if (rest < 0) {
    *at++ = '-';
    rest = -rest;
  }
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

}  // namespace messages

// Writes the message for a picture beyond the memory bound into `message`.
inline void TooLargeMessage(int32_t width, int32_t height, char (&message)[kTooLargeMessageSize]) {
  char* at = messages::Append(message, "The picture is too large to open (");
  at = messages::AppendNumber(at, width);
  at = messages::Append(at, " \xC3\x97 ");  // U+00D7 MULTIPLICATION SIGN
  at = messages::AppendNumber(at, height);
  at = messages::Append(at, " pixels).");
  *at = '\0';
}

// The message for a failed step of the decoder (qtl_picture.h), raised
// failures included.
inline const char* MessageOfOutcome(const TOutcome& outcome) {
  if (const Exception* raised = outcome.Raised()) {
    switch (raised->Kind()) {
      case TFailureKind::ReadError:
        return kTruncatedMessage;
      case TFailureKind::FOpenError:
        return kUnreadableMessage;
      case TFailureKind::OutOfMemory:
        return kMemoryMessage;
      default:
        return kUndecodableMessage;
    }
  }
  switch (outcome.Code()) {
    case TResultCode::BrokenData:
      return kBrokenMessage;
    case TResultCode::ReadError:
      return kTruncatedMessage;
    case TResultCode::AllocFailed:
    case TResultCode::MemoryError:
      return kMemoryMessage;
    default:
      return kUndecodableMessage;
  }
}

}  // namespace qtl
