// GetPictureInfo: the fields and the comment text, from a file or from memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/qtl_records.h"
#include "io/native_code_page.h"
#include "plugin/susie.h"
#include "test_support.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

using writer::PutLE32;

// A 160-byte header whose first bytes are `start`, the rest zero.
std::vector<uint8_t> Header(const std::string& start, int32_t width = 3, int32_t height = 2,
                            int32_t colorMode = 1) {
  // The start bytes go in first and the three fields after them, so a long start cannot overwrite
  // a field. The copy is cut at the header's size, which keeps an oversized start inside the
  // vector.
  std::vector<uint8_t> bytes(sizeof(TQtlFileHeader), 0);
  std::memcpy(bytes.data(), start.data(), std::min(start.size(), bytes.size()));
  PutLE32(bytes, writer::kWidthOffset, static_cast<uint32_t>(width));
  PutLE32(bytes, writer::kHeightOffset, static_cast<uint32_t>(height));
  PutLE32(bytes, writer::kColorModeOffset, static_cast<uint32_t>(colorMode));
  return bytes;
}

// The outcome of one call, with the text already copied out. The block behind `info.hInfo` has
// been freed by then, so the handle left in `info` must not be used again.
struct TInfoResult {
  int result;
  PictureInfo info;
  std::string text;
};

// Gives the tests one way to call GetPictureInfo on memory or on a file and get the text back as a
// string. Both helpers free the text block themselves, so the tests have nothing to release.
class GetPictureInfoTest : public testing::THeapTest {
 protected:
  // Calls GetPictureInfo on memory, takes the text block and frees it.
  TInfoResult FromMemory(std::vector<uint8_t> bytes) {
    // Zeroed first, so that `hInfo` is null unless the call stores a handle; TakeText depends on
    // that to know whether there is a block.
    TInfoResult r{};
    r.result = GetPictureInfo(reinterpret_cast<const char*>(bytes.data()), TLongPtr(bytes.size()),
                              kSourceMemory, &r.info);
    TakeText(r);
    return r;
  }
  TInfoResult FromFile(const char* path, TLongPtr offset) {
    TInfoResult r{};
    r.result = GetPictureInfo(path, offset, kSourceFile, &r.info);
    TakeText(r);
    return r;
  }

 private:
  // Moves the text from the block into the result. A null handle leaves the text empty. The lock
  // count is checked before the contents are fetched, and the block is freed last, once its bytes
  // are copied.
  void TakeText(TInfoResult& r) {
    if (r.info.hInfo == nullptr) return;
    EXPECT_EQ(heap::Flags(r.info.hInfo) & heap::kLockCountMask, 0u) << "handed over unlocked";
    const std::vector<uint8_t> bytes = testing::BlockBytes(r.info.hInfo);
    r.text.assign(bytes.begin(), bytes.end());
    heap::Free(r.info.hInfo);
  }
};

// One header and the text it must give. The strings that hold a NUL are built with an explicit
// length, since a plain literal would end at the first NUL.
struct TTextCase {
  const char* name;
  std::string headerStart;  // header bytes from offset 0, magic included
  std::string text;
};

std::string NoNulIn128() {
  std::string bytes = "QTL";
  // The letters cycle by offset, so each position can be told from its neighbours: offset 3 is D,
  // offset 126 is W and offset 127 is X.
  for (int i = 3; i < 128; ++i) bytes += char('A' + i % 26);
  return bytes;
}

TEST_F(GetPictureInfoTest, CommentText) {
  // Offsets 3 to 126 make 124 characters. The byte at offset 127 is not part of the text even when
  // no NUL comes before it.
  const std::string long124 = NoNulIn128().substr(3, 124);
  // A lone CR or LF becomes CR LF, while an existing CR LF stays as it is. In "c\n\rd" the LF
  // comes first, so the two are separate breaks and give two CR LF pairs. Blanks and control bytes
  // go from both ends but stay inside the text. A NUL ends the text even at offsets 0 to 2.
  const TTextCase cases[] = {
      {"TrimmedWithLineBreaks", std::string("QTL  Sunset\n\nby me  \0", 21), "Sunset\r\n\r\nby me"},
      {"NulAtOffset3", std::string("QTL\0Sunset", 10), ""},
      {"NulAtOffset1", std::string("Q\0LSunset", 9), ""},
      {"NulAtOffset0", std::string("\0TLSunset", 9), ""},
      {"LoneBreaksBecomeCrLf", "QTLa\rb\r\nc\n\rd", "a\r\nb\r\nc\r\n\r\nd"},
      {"NoNulIn128Bytes", NoNulIn128(), long124},
      {"OnlyOffsets3To126", NoNulIn128().substr(0, 127), long124},
      {"OneCharacter", "QTLx", "x"},
      {"ControlBytesTrimmed", "QTL\t\x01 hi there \x1f\r\n", "hi there"},
      {"OnlyBlanks", "QTL \t\r\n  ", ""},
      {"InnerBlanksKept", "QTLa \x01 b", "a \x01 b"},
      {"CrLfKept", "QTLa\r\nb", "a\r\nb"},
      {"HighBytesWithoutLeadSet", "QTL\x82\nX\x88\rY", "\x82\r\nX\x88\r\nY"},
      {"MagicNotTested", "XYZtext", "text"},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TInfoResult r = FromMemory(Header(c.headerStart));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.info.width, 3);
    EXPECT_EQ(r.info.height, 2);
  }
}

TEST_F(GetPictureInfoTest, DoubleByteCharactersKeepTheirSecondByte) {
  // With these lead bytes, 0x82 takes the byte after it into one character, so in 82 0A the LF is
  // a second byte and stays. In 82 82 0A the first two bytes pair up, which leaves the LF alone to
  // become CR LF.
  SetSystemLeadBytesForTesting(CodePage932LeadBytes());
  const TTextCase cases[] = {
      {"LeadBeforeLf", "QTL\x82\nX", "\x82\nX"},
      {"LeadBeforeCr", "QTL\x88\rY", "\x88\rY"},
      {"LeadBeforeLeadBeforeLf", "QTL\x82\x82\n.", "\x82\x82\r\n."},
      {"LoneBreakAfterPair", "QTL\x82\xa0\n.", "\x82\xa0\r\n."},
      {"LeadAtTheEnd", "QTLa\x9f", "a\x9f"},
      {"NotALeadByte", "QTL\xa0\n.", "\xa0\r\n."},
      {"UpperRange", "QTL\xe0\r\xfc\n.", "\xe0\r\xfc\n."},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TInfoResult r = FromMemory(Header(c.headerStart));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, c.text);
  }
  // The lead byte set outlives the test, so it is emptied again. CommentText expects 0x82 before
  // an LF to be an ordinary byte.
  SetSystemLeadBytesForTesting(TLeadBytes());
}

TEST_F(GetPictureInfoTest, FieldsAsStored) {
  // Width and height come back as stored, negative and zero included. The depth is 24 for a colour
  // mode above 1 and 8 for the rest, so modes 0 and -5 give 8.
  struct {
    int32_t width, height, colorMode;
    int16_t colorDepth;
  } const cases[] = {
      {3, 2, 1, 8},
      {3, 2, 2, 24},
      {3, 2, 0, 8},
      {3, 2, -5, 8},
      {3, 2, INT32_MAX, 24},
      {-3, 0, 1, 8},
      {INT32_MIN, INT32_MAX, 5, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " mode " << c.colorMode);
    const TInfoResult r = FromMemory(Header("QTLx", c.width, c.height, c.colorMode));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.left, 0);
    EXPECT_EQ(r.info.top, 0);
    EXPECT_EQ(r.info.width, c.width);
    EXPECT_EQ(r.info.height, c.height);
    EXPECT_EQ(r.info.x_density, 0);
    EXPECT_EQ(r.info.y_density, 0);
    EXPECT_EQ(r.info.colorDepth, c.colorDepth);
  }
}

TEST_F(GetPictureInfoTest, ShortSourcesReadAsZero) {
  std::vector<uint8_t> full = Header("QTL hello", 3, 2, 2);
  // A cut-off header is no error: the missing bytes count as zero. With 26 bytes the text is whole
  // but the width is missing, so it reads 0; with 5 bytes only the blank and the h follow the
  // magic, and the blank is trimmed.
  struct {
    size_t length;
    int32_t width;
    std::string text;
  } const cases[] = {
      {160, 3, "hello"}, {159, 3, "hello"}, {140, 3, "hello"}, {26, 0, "hello"},
      {5, 0, "h"},       {3, 0, ""},        {0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Only the first `length` bytes are valid memory.
    std::vector<uint8_t> bytes(full.begin(), full.begin() + c.length);
    const TInfoResult r = FromMemory(bytes);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.width, c.width);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(GetPictureInfoTest, FileAtAnOffset) {
  std::vector<uint8_t> bytes = Header("QTL at zero", 10, 20);
  // Pads the first header so that the second one starts at offset 1000 exactly.
  bytes.resize(1000, 0);
  const std::vector<uint8_t> embedded = Header("QTL at 1000", 30, 40);
  bytes.insert(bytes.end(), embedded.begin(), embedded.end());
  testing::TTempFile file(bytes);

  // A negative offset reads from the start of the file. The file ends at 1160, so offset 5000
  // finds nothing and gives a zero width and no text, still with result 0.
  struct {
    TLongPtr offset;
    int32_t width;
    std::string text;
  } const cases[] = {
      {0, 10, "at zero"},       {1000, 30, "at 1000"}, {-1, 10, "at zero"},
      {-100000, 10, "at zero"}, {5000, 0, ""},  // past the end: nothing to read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const TInfoResult r = FromFile(file.Path(), c.offset);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.width, c.width);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(GetPictureInfoTest, UnsupportedFlagTouchesNothing) {
  const std::vector<uint8_t> bytes = Header("QTL x");
  // 0x100 and 0x101 show that the bits above the low byte count as well.
  for (unsigned flag : {2u, 3u, 0x100u, 0x80000000u, 0xFFFFFFFFu, 0x101u}) {
    SCOPED_TRACE(flag);
    PictureInfo info;
    // A fill that is neither zero nor a likely field value, so that a store into any byte of the
    // structure shows in the loop below.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(GetPictureInfo(reinterpret_cast<const char*>(bytes.data()), 160, flag, &info), -1);
    const auto* raw = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) EXPECT_EQ(raw[i], 0xAB);
  }
}

TEST_F(GetPictureInfoTest, MissingFileIsAnInternalError) {
  PictureInfo info;
  // The fill makes `hInfo` non-null beforehand, so the null found below must have been stored by
  // the call. An unsupported flag, by contrast, leaves the structure as it was.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(GetPictureInfo("/nonexistent/qtlimp/x.qtl", 0, kSourceFile, &info), 8);
  EXPECT_EQ(info.hInfo, nullptr);
}

TEST_F(GetPictureInfoTest, TextBlockFailuresLeaveNothingBehind) {
  const std::vector<uint8_t> bytes = Header("QTL some text");
  // The text is not empty, so the call needs both a block and a lock on it. When the lock fails
  // the block already exists, and the count below shows that it was freed.
  for (bool failLock : {false, true}) {
    SCOPED_TRACE(failLock ? "lock fails" : "allocation fails");
    if (failLock) {
      heap::FailNthLock(1);
    } else {
      heap::FailNthAllocation(1);
    }
    PictureInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(
        GetPictureInfo(reinterpret_cast<const char*>(bytes.data()), 160, kSourceMemory, &info), 8);
    EXPECT_EQ(info.hInfo, nullptr);
    EXPECT_EQ(NewBlocks(), 0);
  }
}

TEST_F(GetPictureInfoTest, EmptyTextNeedsNoLock) {
  // If the call took a lock for an empty text, it would fail here and the result would be 8, as in
  // the test above.
  heap::FailNthLock(1);
  const TInfoResult r = FromMemory(Header(std::string("QTL\0", 4)));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "");
}

}  // namespace
}  // namespace qtl
