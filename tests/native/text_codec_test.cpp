// The iconv helper of the Linux faces: what it does with text that does not
// convert, and with an output buffer that is too small.
#include "io/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qtl::text::TConversion;
using qtl::text::TReplacement;
using qtl::text::TTrouble;

// Runs text through Convert and checks the output, the first trouble with its input offset, and
// whether the conversion was complete. Replaced characters still count as complete; stopping,
// running out of room or an unknown encoding does not. Each table row gives the input, the output
// capacity and whether to stop at trouble instead of replacing it. A second test checks the
// encoding names built from code page numbers.
struct TCase {
  const char* from;
  const char* to;
  std::string in;
  bool stop;
  size_t capacity;
  std::string out;
  TTrouble first;
  size_t firstAt;
  bool complete;
};

TEST(TextCodec, ConvertsReplacesOrStops) {
  const TReplacement replace{false, qtl::text::kReplacementUtf8, "?"};
  const std::string fffd = qtl::text::kReplacementUtf8;
  // Offsets count input bytes, capacities output bytes. With room for 4, the first character takes
  // 3 in UTF-8 and the second no longer fits, so NoRoom is reported at input byte 2. When a
  // replacement itself does not fit, the first trouble stays Invalid.
  const TCase cases[] = {
      {"CP932", "UTF-8", "\x97\x5b\x8f\xc4", false, 64, "夕焼", TTrouble::None, 0, true},
      {"CP932", "UTF-8", "", false, 0, "", TTrouble::None, 0, true},
      {"CP932", "UTF-8", "a\x81 b", false, 64, "a" + fffd + " b", TTrouble::Invalid, 1, true},
      {"CP932", "UTF-8", "a\x81 b", true, 64, "a", TTrouble::Invalid, 1, false},
      {"CP932", "UTF-8", "ab\x82", false, 64, "ab" + fffd, TTrouble::Invalid, 2, true},
      {"UTF-8", "CP932", "x\xC3\xA9y", false, 64, "x?y", TTrouble::Unrepresentable, 1, true},
      {"UTF-8", "CP932", "x\xC3\xA9y", true, 64, "x", TTrouble::Unrepresentable, 1, false},
      {"UTF-8", "CP932", "x\xFFy", true, 64, "x", TTrouble::Invalid, 1, false},
      {"UTF-8", "ASCII", "\xE5\xA4\x95!", false, 64, "?!", TTrouble::Unrepresentable, 0, true},
      {"CP932", "UTF-8", "\x97\x5b\x8f\xc4", false, 4, "夕", TTrouble::NoRoom, 2, false},
      {"CP932", "UTF-8", "a\x81", false, 2, "a", TTrouble::Invalid, 1,
       false},  // no room for U+FFFD
      {"CP4711", "UTF-8", "a", false, 64, "", TTrouble::UnknownEncoding, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to + ": " + c.in);
    std::string out(c.capacity, '\0');
    const TConversion done =
        qtl::text::Convert(c.from, c.to, c.in.data(), c.in.size(), out.data(), c.capacity,
                           c.stop ? TReplacement{true, "", ""} : replace);
    // Only the reported length is compared, since the buffer has the full capacity.
    EXPECT_EQ(out.substr(0, done.length), c.out);
    EXPECT_EQ(done.first, c.first);
    if (c.first != TTrouble::None && c.first != TTrouble::UnknownEncoding) {
      EXPECT_EQ(done.firstAt, c.firstAt);
    }
    EXPECT_EQ(done.complete, c.complete);
  }
}

TEST(TextCodec, NamesCodePagesAsIconvDoes) {
  char name[16];
  qtl::text::CodePageName(932, name);
  EXPECT_STREQ(name, "CP932");
  // UTF-8 goes by its own name here, not by "CP" and the number.
  qtl::text::CodePageName(65001, name);
  EXPECT_STREQ(name, "UTF-8");
  qtl::text::CodePageName(65535, name);
  EXPECT_STREQ(name, "CP65535");
}

}  // namespace
