// GetPicture through the loaded module: the same picture from every kind of
// source, the two local-heap blocks the host receives, every failure and what
// it leaves in the host's variables, and the progress callback.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

using qtl::writer::TQtlPicture;

// Decode loads the output variables with these two made-up values, so a test can tell a variable
// the module left alone from one it set to null. They differ from each other, so swapped handles
// show up too.
const HLOCAL kInfoSentinel = reinterpret_cast<HLOCAL>(0x1234);
const HLOCAL kBitsSentinel = reinterpret_cast<HLOCAL>(0x5678);

// --- The progress callback -----------------------------------------------------

struct TCall {
  int num;
  int denom;
  LONG_PTR lData;
  bool operator==(const TCall& other) const {
    return num == other.num && denom == other.denom && lData == other.lData;
  }
};

std::ostream& operator<<(std::ostream& out, const TCall& call) {
  return out << "(" << call.num << ", " << call.denom << ", " << call.lData << ")";
}

// What the callback has seen, and on which call (1 = the first) it asks to stop.
struct TCallbackLog {
  std::vector<TCall> calls;
  size_t stopAt = 0;  // 0: never
  bool stopAlways = false;
};
// Global because the callback is a plain function and its lData argument is itself under test. It
// outlives a decode, so a test that counts calls has to start from ResetCallback.
TCallbackLog callbackLog;

// The call is stored before the count is compared, which is what makes stopAt count from 1: with
// stopAt 1 the first call already returns 1. With stopAt 0 the comparison can't match, since the
// log then holds at least one call.
int __stdcall RecordingCallback(int nNum, int nDenom, LONG_PTR lData) {
  callbackLog.calls.push_back({nNum, nDenom, lData});
  return callbackLog.stopAlways || callbackLog.calls.size() == callbackLog.stopAt ? 1 : 0;
}

void ResetCallback(size_t stopAt = 0, bool stopAlways = false) {
  // Assigning a fresh log drops the recorded calls together with any earlier stop request.
  callbackLog = TCallbackLog{};
  callbackLog.stopAt = stopAt;
  callbackLog.stopAlways = stopAlways;
}

// --- Pictures and their expected blocks -------------------------------------------

// A test picture whose palette's fourth bytes are not zero.
TQtlPicture Picture(int32_t width, int32_t height, bool coded) {
  TQtlPicture picture = qtl::writer::MakeTestPicture(width, height, coded);
  // Gives each palette entry a fourth byte of its own, from 0xFF for entry 0 down to 0 for entry
  // 255, so a decoder that cleared or shifted these bytes would not match.
  for (size_t i = 0; i < 256; ++i) picture.palette[i * 4 + 3] = static_cast<uint8_t>(0xFF - i);
  return picture;
}

// The BITMAPINFO block the host should receive for `picture`.
std::vector<uint8_t> ExpectedInfoBlock(const TQtlPicture& picture) {
  // Zero-initialised, so the fields not set below, such as biCompression (BI_RGB is 0) and
  // biSizeImage, are expected to be zero in the host's block as well.
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = picture.width;
  header.biHeight = picture.height;
  header.biPlanes = 1;
  header.biBitCount = 8;
  header.biClrUsed = 256;
  std::vector<uint8_t> block(sizeof header);
  std::memcpy(block.data(), &header, sizeof header);
  // The colour table follows the header directly: 40 header bytes plus 256 entries of 4 bytes make
  // 1064.
  block.insert(block.end(), picture.palette.begin(), picture.palette.end());
  return block;
}

struct TResult {
  int code;
  HLOCAL info;
  HLOCAL bits;
};

class PictureTest : public PluginTest {
 protected:
  // The log is shared by all tests in the process, so it is cleared here to keep calls of an
  // earlier test out of this one.
  void SetUp() override {
    PluginTest::SetUp();
    ResetCallback();
  }

  // Runs one GetPicture call and returns its code with whatever the two variables hold afterwards.
  // After code 0 the caller owns both blocks and has to free them, usually through
  // ExpectPictureAndFree.
  TResult Decode(const char* buf, LONG_PTR len, unsigned flag, ProgressCallback callback = nullptr,
                 LONG_PTR lData = 0) {
    TResult result{0, kInfoSentinel, kBitsSentinel};
    result.code = plugin_.GetPicture(buf, len, flag, &result.info, &result.bits, callback, lData);
    return result;
  }
  // Flag 1 makes the module take buf as the data itself and len as its size. Length is separate
  // from the vector's size so that a test can announce fewer bytes than are really there; a module
  // reading past the announced end would then succeed where a failure is expected.
  TResult DecodeMemory(const std::vector<uint8_t>& bytes, size_t length,
                       ProgressCallback callback = nullptr, LONG_PTR lData = 0) {
    return Decode(reinterpret_cast<const char*>(bytes.data()), static_cast<LONG_PTR>(length), 1,
                  callback, lData);
  }
  TResult DecodeMemory(const std::vector<uint8_t>& bytes, ProgressCallback callback = nullptr,
                       LONG_PTR lData = 0) {
    return DecodeMemory(bytes, bytes.size(), callback, lData);
  }

  // Checks that both blocks are live, unlocked and hold what `picture` gives,
  // then frees them as the host does.
  static void ExpectPictureAndFree(const TResult& result, const TQtlPicture& picture) {
    // An ASSERT here leaves only this helper, not the test that called it. A failed decode
    // therefore skips the handle checks below, and the calling test carries on.
    ASSERT_EQ(result.code, 0);
    ExpectBlockAndFree(result.info, ExpectedInfoBlock(picture));
    ExpectBlockAndFree(result.bits, picture.pixels);
  }

  static void ExpectBlockAndFree(HLOCAL block, const std::vector<uint8_t>& expected) {
    ASSERT_NE(block, nullptr);
    // The sentinels have to be ruled out before LocalFlags and the later calls, because they are
    // not handles of the local heap.
    ASSERT_NE(block, kInfoSentinel);
    ASSERT_NE(block, kBitsSentinel);
    const UINT flags = LocalFlags(block);
    ASSERT_NE(flags, static_cast<UINT>(LMEM_INVALID_HANDLE));
    EXPECT_EQ(flags & LMEM_LOCKCOUNT, 0u) << "handed over locked";
    EXPECT_EQ(LocalSize(block), expected.size());
    EXPECT_EQ(BlockBytes(block), expected);
    // LocalFree returns null on success and the handle itself on failure, so this also proves that
    // the block was still the host's to free.
    EXPECT_EQ(LocalFree(block), nullptr);
  }

  // For failures found before anything is allocated: the module must not have written to either
  // variable, not even a null.
  static void ExpectUntouched(const TResult& result) {
    EXPECT_EQ(result.info, kInfoSentinel);
    EXPECT_EQ(result.bits, kBitsSentinel);
  }
  // For failures after allocation: the host must find null in both variables, so that it has no
  // stale handle to free.
  static void ExpectBothNull(const TResult& result) {
    EXPECT_EQ(result.info, nullptr);
    EXPECT_EQ(result.bits, nullptr);
  }
};

// --- Sources ------------------------------------------------------------------

TEST_F(PictureTest, EverySourceGivesTheSameBlocks) {
  // The widths cover padded and unpadded rows: 13 is stored with stride 16, 37 with 40 and 1 with
  // 4, while 300 is already a multiple of 4.
  const struct {
    const char* name;
    TQtlPicture picture;
  } kPictures[] = {
      {"raw 13x7", Picture(13, 7, false)},   {"coded 37x9", Picture(37, 9, true)},
      {"raw 1x1", Picture(1, 1, false)},     {"coded 1x1", Picture(1, 1, true)},
      {"raw 300x2", Picture(300, 2, false)}, {"coded 300x40", Picture(300, 40, true)},
  };
  for (const auto& p : kPictures) {
    SCOPED_TRACE(p.name);
    const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(p.picture);
    TTempFile atStart(bytes, "start");
    ASSERT_TRUE(atStart.Written());
    // The same bytes at offset 512 of a larger file, with more after them.
    std::vector<uint8_t> embedding(512 + bytes.size() + 700, 0xEE);
    // The bytes before the picture differ from the 0xEE after it, and neither is picture data, so
    // a read that starts at the wrong offset can't give the expected blocks.
    std::fill(embedding.begin(), embedding.begin() + 512, 0x51);
    std::copy(bytes.begin(), bytes.end(), embedding.begin() + 512);
    TTempFile embedded(embedding, "embedded");
    ASSERT_TRUE(embedded.Written());

    // All four decodes run before any block is freed, so their blocks exist side by side and a
    // module that handed out the same block twice would be caught. The negative offset has to
    // behave like offset 0.
    const struct {
      const char* name;
      TResult result;
    } kSources[] = {
        {"file at offset 0", Decode(atStart.Path(), 0, 0)},
        {"file at offset 512", Decode(embedded.Path(), 512, 0)},
        {"file, negative offset", Decode(atStart.Path(), -1, 0)},
        {"memory", DecodeMemory(bytes)},
    };
    const std::vector<uint8_t> firstInfo = BlockBytes(kSources[0].result.info);
    const std::vector<uint8_t> firstBits = BlockBytes(kSources[0].result.bits);
    for (const auto& s : kSources) {
      SCOPED_TRACE(s.name);
      ASSERT_EQ(s.result.code, 0);
      EXPECT_EQ(LocalSize(s.result.info), firstInfo.size());
      EXPECT_EQ(LocalSize(s.result.bits), firstBits.size());
      EXPECT_EQ(BlockBytes(s.result.info), firstInfo);
      EXPECT_EQ(BlockBytes(s.result.bits), firstBits);
    }
    // Freeing waits for a second loop because the first one still needs every source's blocks
    // alive. Each result may pass through here only once.
    for (const auto& s : kSources) {
      SCOPED_TRACE(s.name);
      ExpectPictureAndFree(s.result, p.picture);
    }
  }
}

TEST_F(PictureTest, BitmapInfoBlock) {
  const TQtlPicture picture = Picture(3, 2, false);
  const TResult result = DecodeMemory(qtl::writer::WriteQtl(picture));
  ASSERT_EQ(result.code, 0);
  ASSERT_EQ(LocalSize(result.info), 1064u);
  const std::vector<uint8_t> info = BlockBytes(result.info);
  // The header is copied out instead of cast in place, since a byte vector makes no promise about
  // how a BITMAPINFOHEADER is aligned.
  BITMAPINFOHEADER header;
  std::memcpy(&header, info.data(), sizeof header);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 3);
  EXPECT_EQ(header.biHeight, 2);  // bottom-up rows
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 8);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(header.biSizeImage, 0u);
  EXPECT_EQ(header.biXPelsPerMeter, 0);
  EXPECT_EQ(header.biYPelsPerMeter, 0);
  EXPECT_EQ(header.biClrUsed, 256u);
  EXPECT_EQ(header.biClrImportant, 0u);
  // The palette reaches the colour table unchanged, fourth bytes included.
  for (size_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // The table starts right after the 40-byte header, so entry 1 is at byte 44 and entry 255 at
    // byte 1060, the last four of the 1064.
    const uint8_t* entry = info.data() + 40 + 4 * i;
    EXPECT_EQ(entry[0], picture.palette[4 * i + 0]);
    EXPECT_EQ(entry[1], picture.palette[4 * i + 1]);
    EXPECT_EQ(entry[2], picture.palette[4 * i + 2]);
    EXPECT_EQ(entry[3], static_cast<uint8_t>(0xFF - i));
  }
  // Stride 4 times height 2.
  EXPECT_EQ(LocalSize(result.bits), 8u);
  EXPECT_EQ(BlockBytes(result.bits), picture.pixels);
  EXPECT_EQ(LocalFree(result.info), nullptr);
  EXPECT_EQ(LocalFree(result.bits), nullptr);
}

TEST_F(PictureTest, PixelBlockIsStrideTimesHeight) {
  // The sizes are written out by hand rather than computed, so they check the stride rule
  // independently of the writer. Width 5 rounds up to 8, and 9x10 gives 12 times 10, which is 120.
  const struct {
    int32_t width;
    int32_t height;
    SIZE_T size;
  } kCases[] = {{1, 1, 4}, {4, 1, 4}, {5, 1, 8}, {3, 2, 8}, {7, 3, 24}, {8, 8, 64}, {9, 10, 120}};
  for (const auto& c : kCases) {
    for (const bool coded : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                   (coded ? " coded" : " raw"));
      const TQtlPicture picture = Picture(c.width, c.height, coded);
      const TResult result = DecodeMemory(qtl::writer::WriteQtl(picture));
      ASSERT_EQ(result.code, 0);
      EXPECT_EQ(LocalSize(result.bits), c.size);
      ExpectPictureAndFree(result, picture);
    }
  }
}

// --- Failures ---------------------------------------------------------------

TEST_F(PictureTest, UnopenableFileLeavesTheVariables) {
  const TQtlPicture picture = Picture(6, 4, false);
  TUnopenableFiles files(qtl::writer::WriteQtl(picture));
  ASSERT_TRUE(files.Ready());
  for (const auto& c : files.Cases()) {
    SCOPED_TRACE(c.name);
    // A callback is passed although none is expected to run: progress must not be reported for a
    // file that could not be opened.
    const TResult result = Decode(c.path, 0, 0, &RecordingCallback, 7);
    EXPECT_EQ(result.code, 8);
    ExpectUntouched(result);
    // The log is not cleared between the cases, so a stray call in one of them also fails those
    // after it.
    EXPECT_TRUE(callbackLog.calls.empty());
  }
  EXPECT_TRUE(files.Release());
  // Once the host lets go of it, the same file decodes.
  ExpectPictureAndFree(Decode(files.HeldPath(), 0, 0), picture);
}

TEST_F(PictureTest, TheModuleClosesTheFile) {
  const TQtlPicture picture = Picture(6, 4, true);
  TTempFile file(qtl::writer::WriteQtl(picture), "closed");
  ASSERT_TRUE(file.Written());
  ExpectPictureAndFree(Decode(file.Path(), 0, 0), picture);
  // A truncated one fails, and is closed all the same.
  const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
  TTempFile truncated(std::vector<uint8_t>(bytes.begin(), bytes.end() - 5), "truncated");
  ASSERT_TRUE(truncated.Written());
  // The last 5 bytes are missing, so this decode ends in an error after the file was opened, which
  // takes the module through a different way out than the success above.
  EXPECT_EQ(Decode(truncated.Path(), 0, 0).code, 6);
  for (const TTempFile* f : {&file, &truncated}) {
    // Share mode 0 asks for exclusive access, which Windows refuses while another handle to the
    // file is open. A handle left behind by the module would therefore make this call fail.
    const HANDLE handle = CreateFileA(f->Path(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << f->Path();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

TEST_F(PictureTest, TruncatedPixelAreaFreesBothBlocks) {
  for (const bool coded : {false, true}) {
    const TQtlPicture picture = Picture(20, 10, coded);
    const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
    // Taking 7 bytes off the end leaves header and palette whole, so the data runs out only once
    // the module has begun on the pixel area.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 7);
    TTempFile file(cut, "cut");
    ASSERT_TRUE(file.Written());
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(coded ? "coded" : "raw") + (fromFile ? ", file" : ", memory"));
      const TResult result = fromFile ? Decode(file.Path(), 0, 0) : DecodeMemory(cut);
      EXPECT_EQ(result.code, 6);
      ExpectBothNull(result);
    }
  }
}

TEST_F(PictureTest, EveryPrefixOfASmallRawFile) {
  // Header, palette, a 128-byte block header and 4 pixel bytes: 1316 bytes.
  const TQtlPicture picture = Picture(4, 1, false);
  const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
  ASSERT_EQ(bytes.size(), 1316u);
  // The bound is inclusive: the last round passes all 1316 bytes and is the one that must succeed.
  for (size_t length = 0; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    ResetCallback();
    const TResult result = DecodeMemory(bytes, length, &RecordingCallback, 0);
    // 1184 bytes are the header and the 1024-byte palette. Length 1183 gives code 3 with the
    // variables untouched, 1184 to 1315 give code 6 with both null, and 1316 decodes.
    if (length < 1184) {
      ASSERT_EQ(result.code, 3);  // too short to be a picture: nothing allocated
      ExpectUntouched(result);
      ASSERT_TRUE(callbackLog.calls.empty());
    } else if (length < bytes.size()) {
      ASSERT_EQ(result.code, 6);  // runs out in the block header or the pixels
      ExpectBothNull(result);
    } else {
      ExpectPictureAndFree(result, picture);
    }
  }
}

TEST_F(PictureTest, EveryShortenedCodedFile) {
  const TQtlPicture picture = Picture(9, 3, true);
  const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
  // The outcome must not depend on whether anyone watches the progress, so each length is tried
  // both ways.
  for (const bool withCallback : {false, true}) {
    // Starts where header and palette are complete, because shorter lengths fail with a different
    // code.
    for (size_t length = 1184; length < bytes.size(); ++length) {
      SCOPED_TRACE(std::to_string(length) + (withCallback ? ", with a callback" : ""));
      ResetCallback();
      const TResult result =
          DecodeMemory(bytes, length, withCallback ? &RecordingCallback : nullptr, 0);
      ASSERT_EQ(result.code, 6);
      ExpectBothNull(result);
    }
  }
  // The full length decodes, which shows that the failures above come from the missing bytes
  // alone.
  ExpectPictureAndFree(DecodeMemory(bytes), picture);
}

TEST_F(PictureTest, BrokenData) {
  const TQtlPicture raw = Picture(8, 2, false);
  const std::vector<uint8_t> good = qtl::writer::WriteQtl(raw);
  const uint32_t byteCount = 16;  // stride 8 times height 2
  const struct {
    const char* name;
    size_t offset;  // of the 32-bit field patched
    uint32_t value;
    bool allocates;  // fails after both blocks exist
  } kCases[] = {
      {"width 0", qtl::writer::kWidthOffset, 0, false},
      {"height 0", qtl::writer::kHeightOffset, 0, false},
      {"negative width", qtl::writer::kWidthOffset, 0xFFFFFFFD, false},
      {"negative height", qtl::writer::kHeightOffset, 0xFFFFFFFF, false},
      {"ColorMode 0", qtl::writer::kColorModeOffset, 0, false},
      {"DataSize -1", qtl::writer::kDataSizeOffset, 0xFFFFFFFF, true},
      {"DataSize one more than the pixels", qtl::writer::kDataSizeOffset, byteCount + 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case patches a fresh copy, so exactly one field is wrong at a time.
    std::vector<uint8_t> bytes = good;
    // The negative sizes are given as 32-bit patterns: 0xFFFFFFFD is -3 and 0xFFFFFFFF is -1 when
    // read as signed.
    qtl::writer::PutLE32(bytes, c.offset, c.value);
    const TResult result = DecodeMemory(bytes);
    // The code is 3 whether or not blocks had been allocated, so only the variables tell the two
    // stages apart.
    EXPECT_EQ(result.code, 3);
    if (c.allocates) {
      ExpectBothNull(result);
    } else {
      ExpectUntouched(result);
    }
  }

  // The magic is compared case for case.
  std::vector<uint8_t> lowerCase = good;
  lowerCase[0] = 'q';
  const TResult wrongMagic = DecodeMemory(lowerCase);
  EXPECT_EQ(wrongMagic.code, 3);
  ExpectUntouched(wrongMagic);

  // Not a picture at all, and a run that would pass the end of the pixels.
  const std::vector<uint8_t> thousand(1000, 'Q');
  // Starts with the right letter, but 1000 bytes are fewer than the 1184 that header and palette
  // take.
  const TResult notQtl = DecodeMemory(thousand);
  EXPECT_EQ(notQtl.code, 3);
  ExpectUntouched(notQtl);
  TQtlPicture coded = Picture(4, 1, true);
  std::vector<uint8_t> overflow = qtl::writer::WriteQtl(coded);
  // Cuts the file where its pixel data begins, so the three bytes appended next are all the coded
  // data there is. The 4x1 picture has room for only 4 pixel bytes.
  overflow.resize(qtl::writer::kPixelDataOffset);
  overflow.insert(overflow.end(), {7, 7, 5});
  const TResult tooLong = DecodeMemory(overflow);
  EXPECT_EQ(tooLong.code, 3);
  ExpectBothNull(tooLong);
}

TEST_F(PictureTest, UnsupportedFlag) {
  const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(Picture(4, 4, true));
  TTempFile file(bytes, "flag");
  ASSERT_TRUE(file.Written());
  // 0x100 and 0x101 have the low bytes 0 and 1, so a module that looked only at the low bits would
  // take them for the supported file and memory flags.
  for (const unsigned flag : {2u, 3u, 0x100u, 0x101u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(flag);
    ResetCallback();
    // The flag is tried with a valid path and then with valid bytes, so the refusal can't be due
    // to the source.
    const TResult byName = Decode(file.Path(), 0, flag, &RecordingCallback, 1);
    EXPECT_EQ(byName.code, -1);
    ExpectUntouched(byName);
    const TResult inMemory =
        Decode(reinterpret_cast<const char*>(bytes.data()), static_cast<LONG_PTR>(bytes.size()),
               flag, &RecordingCallback, 1);
    EXPECT_EQ(inMemory.code, -1);
    ExpectUntouched(inMemory);
    EXPECT_TRUE(callbackLog.calls.empty());
  }
}

// --- The progress callback ------------------------------------------------------

TEST_F(PictureTest, NullCallbackDecodesToTheEnd) {
  for (const bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "raw");
    const TQtlPicture picture = Picture(50, 20, coded);
    ExpectPictureAndFree(DecodeMemory(qtl::writer::WriteQtl(picture), nullptr, 0), picture);
  }
}

TEST_F(PictureTest, RawDataReportsStartAndEndAndCannotBeStopped) {
  const TQtlPicture picture = Picture(30, 5, false);
  const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
  TTempFile file(bytes, "raw");
  ASSERT_TRUE(file.Written());
  for (const bool fromFile : {false, true}) {
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(fromFile ? "file" : "memory") + (stop ? ", asks to stop" : ""));
      // With stop set, the callback returns 1 on both calls. The second call still has to arrive
      // and the result still has to be 0.
      ResetCallback(0, stop);
      const TResult result = fromFile ? Decode(file.Path(), 0, 0, &RecordingCallback, 42)
                                      : DecodeMemory(bytes, &RecordingCallback, 42);
      // Raw data is reported on a fixed scale of 100, not in pixel bytes, of which this picture
      // has 32 times 5, or 160.
      const std::vector<TCall> expected = {{0, 100, 42}, {100, 100, 42}};
      EXPECT_EQ(callbackLog.calls, expected);
      ExpectPictureAndFree(result, picture);
    }
  }
}

TEST_F(PictureTest, CodedDataReportsEveryUnit) {
  const TQtlPicture picture = Picture(17, 6, true);
  // Coded data is reported in decoded bytes, padding included: width 17 has stride 20, so 6 rows
  // give a denominator of 120.
  const int count = static_cast<int>(picture.pixels.size());
  const TResult result = DecodeMemory(qtl::writer::WriteQtl(picture), &RecordingCallback, -9);
  ExpectPictureAndFree(result, picture);
  const std::vector<TCall>& calls = callbackLog.calls;
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), (TCall{0, count, -9}));
  EXPECT_EQ(calls.back(), (TCall{count, count, -9}));
  // Starts at 1 because each call is compared with the one before it; the first was checked in
  // full above.
  for (size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].denom, count);
    EXPECT_EQ(calls[i].lData, -9);
    EXPECT_GT(calls[i].num, calls[i - 1].num);  // the writer stores no empty runs
    EXPECT_LE(calls[i].num, count);
  }
}

TEST_F(PictureTest, StopDuringCodedDecoding) {
  const TQtlPicture picture = Picture(40, 8, true);
  const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
  ResetCallback();
  // An undisturbed run comes first to learn how many calls this picture makes, since the stop
  // positions below are derived from that count.
  ExpectPictureAndFree(DecodeMemory(bytes, &RecordingCallback, 0), picture);
  const size_t callCount = callbackLog.calls.size();
  ASSERT_GE(callCount, 4u);

  TTempFile file(bytes, "stop");
  ASSERT_TRUE(file.Written());
  // The last position is the final call, when all pixels are already decoded. A stop there must
  // still cancel the picture and give code 1.
  for (const size_t stopAt : {size_t{1}, size_t{2}, size_t{3}, callCount / 2, callCount}) {
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE("stop at call " + std::to_string(stopAt) + (fromFile ? ", file" : ", memory"));
      ResetCallback(stopAt);
      const TResult result = fromFile ? Decode(file.Path(), 0, 0, &RecordingCallback, 5)
                                      : DecodeMemory(bytes, &RecordingCallback, 5);
      EXPECT_EQ(result.code, 1);
      ExpectBothNull(result);
      // Exactly stopAt calls means that the module did not call again after being asked to stop.
      EXPECT_EQ(callbackLog.calls.size(), stopAt);
    }
  }
}

TEST_F(PictureTest, LDataReachesTheCallbackUnchanged) {
  // The negative values would expose a lost sign, and the address fills the width of a pointer, so
  // a module that passed lData on through a narrower type could be noticed in a 64-bit build.
  const LONG_PTR kValues[] = {
      0, 1, -1, 0x7FFFFFFF, LONG_MIN, 0x12345678, reinterpret_cast<LONG_PTR>(&callbackLog)};
  for (const bool coded : {false, true}) {
    const TQtlPicture picture = Picture(11, 3, coded);
    const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
    for (const LONG_PTR lData : kValues) {
      SCOPED_TRACE(std::string(coded ? "coded, " : "raw, ") + std::to_string(lData));
      ResetCallback();
      ExpectPictureAndFree(DecodeMemory(bytes, &RecordingCallback, lData), picture);
      // Without this check the loop below would pass on an empty log.
      ASSERT_FALSE(callbackLog.calls.empty());
      for (const TCall& call : callbackLog.calls) EXPECT_EQ(call.lData, lData);
    }
  }
}

}  // namespace
}  // namespace qtltest
