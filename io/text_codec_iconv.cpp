#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "io/text_codec.h"

namespace qtl::text {

namespace {

bool IsUtf8(const char* code) {
  return strcasecmp(code, "UTF-8") == 0 || strcasecmp(code, "UTF8") == 0;
}

// The length of the well-formed UTF-8 sequence at `in`, or 0 when there is none.
size_t Utf8SequenceLength(const unsigned char* in, size_t count) {
  if (count == 0) return 0;
  const unsigned char lead = in[0];
  const size_t length = lead < 0x80   ? 1
                        : lead < 0xC2 ? 0
                        : lead < 0xE0 ? 2
                        : lead < 0xF0 ? 3
                        : lead < 0xF5 ? 4
                                      : 0;
  if (length == 0 || length > count) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((in[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// iconv's descriptor, closed on every path.
class TIconv {
 public:
  TIconv(const char* toCode, const char* fromCode) : cd_(iconv_open(toCode, fromCode)) {}
  ~TIconv() {
    if (Ok()) iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

void CodePageName(unsigned codePage, char (&name)[16]) {
  if (codePage == 65001) {
    std::snprintf(name, sizeof name, "UTF-8");
  } else {
    std::snprintf(name, sizeof name, "CP%u", codePage);
  }
}

TConversion Convert(const char* fromCode, const char* toCode, const char* in, size_t count,
                    char* out, size_t capacity, const TReplacement& replacement) {
  TConversion result;
  TIconv cd(toCode, fromCode);
  if (!cd.Ok()) {
    result.first = TTrouble::UnknownEncoding;
    return result;
  }
  const bool fromUtf8 = IsUtf8(fromCode);
  const bool toUtf8 = IsUtf8(toCode);
  // iconv takes a non-const input pointer but does not write through it.
  char* input = const_cast<char*>(in);
  size_t inLeft = count;
  char* output = out;
  size_t outLeft = capacity;
  auto note = [&](TTrouble trouble) {
    if (result.first == TTrouble::None) {
      result.first = trouble;
      result.firstAt = static_cast<size_t>(input - in);
    }
  };
  while (inLeft > 0) {
    if (iconv(cd.Get(), &input, &inLeft, &output, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      note(TTrouble::NoRoom);
      break;
    }
    if (errno != EILSEQ && errno != EINVAL) {
      note(TTrouble::Invalid);
      break;
    }
    // EILSEQ is both an invalid input sequence and a character the target
    // cannot hold; a well-formed UTF-8 character that stops a conversion into
    // anything but UTF-8 is the second.
    const size_t sequence =
        fromUtf8 ? Utf8SequenceLength(reinterpret_cast<unsigned char*>(input), inLeft) : 0;
    const bool unrepresentable = errno == EILSEQ && sequence > 0 && !toUtf8;
    note(unrepresentable ? TTrouble::Unrepresentable : TTrouble::Invalid);
    if (replacement.stop) break;
    const char* mark = unrepresentable ? replacement.unrepresentableMark : replacement.invalidMark;
    const size_t markLength = std::strlen(mark);
    if (markLength > outLeft) break;
    std::memcpy(output, mark, markLength);
    output += markLength;
    outLeft -= markLength;
    const size_t skip = unrepresentable ? sequence : 1;
    input += skip;
    inLeft -= skip;
    ++result.replaced;
  }
  // A stateful target ends in its initial shift state.
  if (!replacement.stop || result.first == TTrouble::None) {
    iconv(cd.Get(), nullptr, nullptr, &output, &outLeft);
  }
  result.length = static_cast<size_t>(output - out);
  result.complete = inLeft == 0;
  return result;
}

}  // namespace qtl::text
