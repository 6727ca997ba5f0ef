#include "format/load_messages.h"

#include <cstring>

namespace qtl {

namespace {

// Appends `text` at `at`; the caller has made room for it.
char* Append(char* at, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(at, text, length);
  return at + length;
}

// Appends `value` in decimal, a sign first when it is negative.
char* AppendNumber(char* at, int32_t value) {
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

}  // namespace

void TooLargeMessage(int32_t width, int32_t height, char (&message)[kTooLargeMessageSize]) {
  char* at = Append(message, "The picture is too large to open (");
  at = AppendNumber(at, width);
  at = Append(at, " \xC3\x97 ");  // U+00D7 MULTIPLICATION SIGN
  at = AppendNumber(at, height);
  at = Append(at, " pixels).");
  *at = '\0';
}

}  // namespace qtl
