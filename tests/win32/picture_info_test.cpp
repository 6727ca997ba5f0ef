// GetPictureInfo through the loaded module: the record it fills, the comment
// text block on the real local heap, the file offset, and the comment's line
// breaks under single-byte and double-byte ANSI code pages.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

using qtl::writer::TQtlPicture;

// Not zero, so a field that must become 0 shows whether the module really wrote it.
constexpr uint8_t kFill = 0xAB;

// memset also fills any padding between the fields, which lets SameBytes compare whole records
// with memcmp.
PictureInfo FilledInfo() {
  PictureInfo info;
  std::memset(&info, kFill, sizeof info);
  return info;
}

bool SameBytes(const PictureInfo& a, const PictureInfo& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<uint8_t> QtlWithComment(const std::string& comment) {
  TQtlPicture picture = qtl::writer::MakeTestPicture(3, 2, false);
  picture.comment = comment;
  return qtl::writer::WriteQtl(picture);
}

// A successful InfoFrom hands the test a block in info.hInfo, and ExpectTextBlockAndFree both
// checks and releases it, so the handle must not be used after that.
class PictureInfoTest : public PluginTest {
 protected:
  // Checks that `hInfo` is a live, unlocked local-heap block holding exactly
  // `text`, and frees it as the host does.
  static void ExpectTextBlockAndFree(HLOCAL hInfo, const std::string& text) {
    ASSERT_NE(hInfo, nullptr);
    // LocalFlags holds the lock count in the bits of LMEM_LOCKCOUNT; it must be 0, since the host
    // receives the block unlocked.
    const UINT flags = LocalFlags(hInfo);
    ASSERT_NE(flags, static_cast<UINT>(LMEM_INVALID_HANDLE));
    EXPECT_EQ(flags & LMEM_LOCKCOUNT, 0u);
    // The size must be exact, with no terminating NUL counted: "Sunset\r\n\r\nby me" takes 15
    // bytes.
    EXPECT_EQ(LocalSize(hInfo), text.size());
    const std::vector<uint8_t> bytes = BlockBytes(hInfo);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(LocalFree(hInfo), nullptr);
  }

  // The record that GetPictureInfo fills from `bytes`, through a file or from memory.
  int InfoFrom(const std::vector<uint8_t>& bytes, bool fromFile, PictureInfo& info) {
    // Refilled for each call, so values left by an earlier case cannot pass for fresh ones.
    info = FilledInfo();
    // The last number selects the source: with 1 the first argument is the data and the second its
    // length, with 0 they are a path and a start offset.
    if (!fromFile) {
      return plugin_.GetPictureInfo(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<LONG_PTR>(bytes.size()), 1, &info);
    }
    TTempFile file(bytes, "info");
    // INT_MIN keeps a file the test could not write apart from the codes the tests expect of the
    // module.
    if (!file.Written()) return INT_MIN;
    return plugin_.GetPictureInfo(file.Path(), 0, 0, &info);
  }
};

TEST_F(PictureInfoTest, FieldsAndCommentText) {
  // The comment starts at offset 3, after the magic, so 124 characters fill offsets 3 to 126 and
  // byte 127 follows them. Patching that byte to 'Q' removes the NUL there, yet the text must
  // still end at 'Z'. The distinct first and last letters reveal a character lost at either end.
  std::string longComment(124, 'x');
  longComment[0] = 'A';
  longComment[123] = 'Z';
  struct TPatch {
    size_t offset;
    uint8_t value;
  };
  // Blanks and control bytes go at the ends but stay inside. CR LF counts as one break and LF CR
  // as two, so "c\n\rd" becomes "c\r\n\r\nd". A NUL at offset 1 ends the text before the comment
  // begins, which leaves it empty. Modes 2 and 5 give a depth of 24, while 1, 0 and -5 give 8, so
  // the mode is compared as a signed number.
  const struct {
    const char* name;
    int32_t width, height, colorMode;
    std::string comment;
    std::vector<TPatch> patches;
    int16_t colorDepth;
    std::string text;
  } kCases[] = {
      {"trimmed, LF made CR LF", 3, 2, 1, "  Sunset\n\nby me  ", {}, 8, "Sunset\r\n\r\nby me"},
      {"no comment", 3, 2, 1, "", {}, 8, ""},
      {"lone CR, CR LF, LF CR", 3, 2, 1, "a\rb\r\nc\n\rd", {}, 8, "a\r\nb\r\nc\r\n\r\nd"},
      {"only blanks", 3, 2, 1, " \t\r\n \x01 ", {}, 8, ""},
      {"control bytes inside stay",
       3,
       2,
       1,
       "a\tb\x01"
       "c",
       {},
       8,
       "a\tb\x01"
       "c"},
      {"no NUL in the first 128 bytes", 3, 2, 1, longComment, {{127, 'Q'}}, 8, longComment},
      {"the comment area full", 3, 2, 1, longComment, {}, 8, longComment},
      {"NUL in the magic", 3, 2, 1, "hidden", {{1, 0}}, 8, ""},
      {"wrong magic is not tested", 3, 2, 1, "seen", {{0, 'X'}}, 8, "seen"},
      {"ColorMode 2", 640, 480, 2, "c", {}, 24, "c"},
      {"ColorMode 5", 1, 1, 5, "c", {}, 24, "c"},
      {"ColorMode 0", 1, 1, 0, "c", {}, 8, "c"},
      {"ColorMode -5", 1, 1, -5, "c", {}, 8, "c"},
      {"negative width", -3, 7, 1, "w", {}, 8, "w"},
      {"zero height", 9, 0, 1, "h", {}, 8, "h"},
      {"large", 0x7FFFFFFF, INT32_MIN, 1, "l", {}, 8, "l"},
  };
  for (const auto& c : kCases) {
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fromFile ? ", from a file" : ", from memory"));
      TQtlPicture picture;
      picture.width = c.width;
      picture.height = c.height;
      picture.colorMode = c.colorMode;
      picture.comment = c.comment;
      std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
      // Patched after writing, since these bytes lie outside what the picture's fields can set.
      for (const TPatch& patch : c.patches) bytes[patch.offset] = patch.value;

      PictureInfo info;
      ASSERT_EQ(InfoFrom(bytes, fromFile, info), 0);
      EXPECT_EQ(info.left, 0);
      EXPECT_EQ(info.top, 0);
      // Sizes come back as stored, even -3, 0 or INT32_MIN: this call reports them and does not
      // reject them.
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.height, c.height);
      EXPECT_EQ(info.x_density, 0);
      EXPECT_EQ(info.y_density, 0);
      EXPECT_EQ(info.colorDepth, c.colorDepth);
      ExpectTextBlockAndFree(info.hInfo, c.text);
    }
  }
}

// A picture without a comment still yields a handle, not null, so the host can free it like any
// other.
TEST_F(PictureInfoTest, EmptyTextIsAZeroByteBlock) {
  PictureInfo info;
  ASSERT_EQ(InfoFrom(QtlWithComment(""), false, info), 0);
  ASSERT_NE(info.hInfo, nullptr);
  EXPECT_NE(LocalFlags(info.hInfo), static_cast<UINT>(LMEM_INVALID_HANDLE));
  // LocalSize also returns 0 for an invalid handle, so this means something only together with the
  // flags check above.
  EXPECT_EQ(LocalSize(info.hInfo), 0u);
  EXPECT_EQ(LocalFree(info.hInfo), nullptr);
}

// Header bytes beyond the end of the source count as zero, and that is no error even for an empty
// source. Width and height are then 0, and mode 0 gives depth 8. Of the eight bytes, offsets 3 to
// 7 are the comment, "hello".
TEST_F(PictureInfoTest, ShortSourceReadsAsZero) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  } kCases[] = {
      {"eight bytes", {'Q', 'T', 'L', 'h', 'e', 'l', 'l', 'o'}, "hello"},
      {"the magic only", {'Q', 'T', 'L'}, ""},
      {"one byte", {'Q'}, ""},
      {"nothing", {}, ""},
  };
  for (const auto& c : kCases) {
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fromFile ? ", from a file" : ", from memory"));
      PictureInfo info;
      ASSERT_EQ(InfoFrom(c.bytes, fromFile, info), 0);
      EXPECT_EQ(info.width, 0);
      EXPECT_EQ(info.height, 0);
      EXPECT_EQ(info.colorDepth, 8);
      ExpectTextBlockAndFree(info.hInfo, c.text);
    }
  }
}

TEST_F(PictureInfoTest, StartOffsetInAFile) {
  // Picture A at offset 0, padded to 1000 bytes; picture B at offset 1000.
  TQtlPicture a;
  a.width = 5;
  a.height = 7;
  a.comment = "first";
  TQtlPicture b;
  b.width = 9;
  b.height = 11;
  b.colorMode = 2;
  b.comment = "second";
  std::vector<uint8_t> bytes = qtl::writer::WriteQtl(a);
  // Brings the first part to exactly 1000 bytes whatever length WriteQtl returned, so that B's
  // header starts at offset 1000.
  bytes.resize(1000, 0x5A);
  const std::vector<uint8_t> second = qtl::writer::WriteQtl(b);
  bytes.insert(bytes.end(), second.begin(), second.end());
  TTempFile file(bytes, "offset");
  ASSERT_TRUE(file.Written());

  // A negative offset reads from the start of the file, as 0 does. The two pictures differ in
  // every field compared, so a read from the wrong place cannot pass.
  const struct {
    LONG_PTR offset;
    int32_t width;
    int32_t height;
    int16_t colorDepth;
    const char* text;
  } kCases[] = {
      {0, 5, 7, 8, "first"},     {1000, 9, 11, 24, "second"},  {-1, 5, 7, 8, "first"},
      {-1000, 5, 7, 8, "first"}, {LONG_MIN, 5, 7, 8, "first"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    PictureInfo info = FilledInfo();
    ASSERT_EQ(plugin_.GetPictureInfo(file.Path(), c.offset, 0, &info), 0);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.colorDepth, c.colorDepth);
    ExpectTextBlockAndFree(info.hInfo, c.text);
  }
}

TEST_F(PictureInfoTest, UnsupportedFlagLeavesTheRecordUntouched) {
  const std::vector<uint8_t> bytes = QtlWithComment("untouched");
  TTempFile file(bytes, "flag");
  ASSERT_TRUE(file.Written());
  // The whole value must be tested, not single bits: 3 and 0x101 contain the valid flag 1, and
  // 0x100 has a low byte of 0.
  for (const unsigned flag : {2u, 3u, 0x100u, 0x101u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(flag);
    PictureInfo info = FilledInfo();
    EXPECT_EQ(plugin_.GetPictureInfo(file.Path(), 0, flag, &info), -1);
    EXPECT_TRUE(SameBytes(info, FilledInfo()));
    // The record is not refilled here, as the check before has just shown it unchanged.
    EXPECT_EQ(plugin_.GetPictureInfo(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<LONG_PTR>(bytes.size()), flag, &info),
              -1);
    EXPECT_TRUE(SameBytes(info, FilledInfo()));
  }
}

TEST_F(PictureInfoTest, UnopenableFileGivesNoBlock) {
  TUnopenableFiles files(QtlWithComment("held"));
  ASSERT_TRUE(files.Ready());
  for (const auto& c : files.Cases()) {
    SCOPED_TRACE(c.name);
    PictureInfo info = FilledInfo();
    EXPECT_EQ(plugin_.GetPictureInfo(c.path, 0, 0, &info), 8);
    // Either left as it was or null; never a block the host would have to free.
    const HLOCAL untouched = FilledInfo().hInfo;
    EXPECT_TRUE(info.hInfo == nullptr || info.hInfo == untouched) << info.hInfo;
  }
  // The release must come before the last call, which expects the same path to open and its
  // comment to be read.
  EXPECT_TRUE(files.Release());

  // Once the host has let go of the file, it opens.
  PictureInfo info = FilledInfo();
  ASSERT_EQ(plugin_.GetPictureInfo(files.HeldPath(), 0, 0, &info), 0);
  ExpectTextBlockAndFree(info.hInfo, "held");
}

TEST_F(PictureInfoTest, TheModuleClosesTheFile) {
  TTempFile file(QtlWithComment("closed"), "closed");
  ASSERT_TRUE(file.Written());
  PictureInfo info = FilledInfo();
  ASSERT_EQ(plugin_.GetPictureInfo(file.Path(), 0, 0, &info), 0);
  ExpectTextBlockAndFree(info.hInfo, "closed");
  // No sharing was granted, so an open handle left behind would make this fail.
  const HANDLE handle = CreateFileA(file.Path(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  // This handle shares nothing, so the file could not be deleted while it stays open.
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// --- The comment text and the ANSI code page ---------------------------------

// The comment runs twice: under a single-byte code page (1252) and under 932,
// where a lead byte takes the byte after it along, line-break value or not.
class CommentCodePageTest : public PictureInfoTest {};

// Without this check, a run meant for 932 but started under 1252 would pass on the single-byte
// column and prove nothing about lead bytes. A run without the variable is skipped, not failed.
TEST_F(CommentCodePageTest, RunSeesTheCodePageItWasStartedFor) {
  const char* expected = std::getenv("QTL_EXPECTED_ACP");
  if (expected == nullptr) GTEST_SKIP() << "QTL_EXPECTED_ACP is not set";
  ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)));
}

TEST_F(CommentCodePageTest, LeadBytesKeepTheirTrailByte) {
  const UINT acp = GetACP();
  CPINFO cp;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &cp));
  if (acp != 932) {
    // Other double-byte code pages have their own lead byte ranges, so neither column of the table
    // would hold for them.
    ASSERT_EQ(cp.MaxCharSize, 1u) << "code page " << acp << " is neither 932 nor single-byte";
  }
  // Under 932 the lead bytes are 81 to 9F and E0 to FC, and the cases test both sides of these
  // limits. Pairing runs from the start of the text: in 82 82 LF the second 82 is a trail byte and
  // LF becomes CR LF, while in 82 82 82 LF the third 82 takes LF along unchanged. In E0 CR LF the
  // CR belongs to E0, so the lone LF gains a CR of its own. Trimming comes first, so a final LF
  // goes even after a lead byte.
  const struct {
    const char* name;
    std::string comment;
    std::string singleByte;  // under a single-byte code page
    std::string cp932;       // under code page 932
  } kCases[] = {
      {"82 LF and 88 CR", "a\x82\nb\x88\rc", "a\x82\r\nb\x88\r\nc", "a\x82\nb\x88\rc"},
      {"first lead byte 81", "x\x81\ny", "x\x81\r\ny", "x\x81\ny"},
      {"last of the first range 9F", "x\x9F\ny", "x\x9F\r\ny", "x\x9F\ny"},
      {"first of the second range E0", "x\xE0\ry", "x\xE0\r\ny", "x\xE0\ry"},
      {"last lead byte FC", "x\xFC\ny", "x\xFC\r\ny", "x\xFC\ny"},
      {"lead byte takes the CR of a CR LF", "x\xE0\r\ny", "x\xE0\r\ny", "x\xE0\r\r\ny"},
      {"80 is no lead byte", "x\x80\ny", "x\x80\r\ny", "x\x80\r\ny"},
      {"A0 is no lead byte", "x\xA0\ny", "x\xA0\r\ny", "x\xA0\r\ny"},
      {"DF is no lead byte", "x\xDF\ny", "x\xDF\r\ny", "x\xDF\r\ny"},
      {"FD is no lead byte", "x\xFD\ny", "x\xFD\r\ny", "x\xFD\r\ny"},
      {"two-byte character, then LF", "x\x82\x82\ny", "x\x82\x82\r\ny", "x\x82\x82\r\ny"},
      {"lead byte as the trail byte", "x\x82\x82\x82\ny", "x\x82\x82\x82\r\ny", "x\x82\x82\x82\ny"},
      {"lead byte at the start", "\x82\n\ry", "\x82\r\n\r\ny", "\x82\n\r\ny"},
      {"trailing LF trimmed before pairing", "x\x81\n", "x\x81", "x\x81"},
      {"lead byte last", "x\x81", "x\x81", "x\x81"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PictureInfo info;
    ASSERT_EQ(InfoFrom(QtlWithComment(c.comment), false, info), 0);
    // The same comment bytes go in under either code page; only the expected text differs.
    ExpectTextBlockAndFree(info.hInfo, acp == 932 ? c.cp932 : c.singleByte);
  }
}

}  // namespace
}  // namespace qtltest
