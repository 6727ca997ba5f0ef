// LoadQtlBitmap and GetPicture: the bitmap blocks, every failure row, and what
// the host's variables hold afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/bitmap_builder.h"
#include "format/qtl_records.h"
#include "plugin/susie.h"
#include "test_support.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;
using writer::PutLE32;

// Stands in a host variable for "never stored into".
const THLocal kSentinel = reinterpret_cast<THLocal>(0x5e17);

// What the host sees after one GetPicture call. The blocks are read and freed.
struct THostView {
  // GetPicture's return value. The tests below expect 0 for success, 1 when the callback stops a
  // load, -1 for an unsupported flag, 3 for broken data, 4 and 5 for a block that cannot be
  // allocated or locked, 6 for a picture that ends early and 8 for a file that does not open.
  int result = 0;
  // Both handles start as the sentinel, so that a variable left alone differs from one set to
  // null. Once Call has returned, a real handle here names a freed block: it may be compared, but
  // not locked or freed again.
  THLocal info = kSentinel;
  THLocal bits = kSentinel;
  TBytes infoBytes;
  TBytes bitsBytes;
  bool infoWasUnlocked = false;
  bool bitsWasUnlocked = false;
};

// Records the progress reports of one GetPicture call and decides how each is answered. The
// object's address travels through the last parameter of GetPicture and comes back as `user`, so
// the object must outlive the call.
struct TCalls {
  std::vector<std::pair<int, int>> calls;
  int answer = 0;  // what the callback returns
  // Counted from 1; 0 means that no particular call stops the load and `answer` is returned
  // throughout.
  int stopAtCall = 0;

  static int QTL_STDCALL Callback(int num, int denom, TLongPtr user) {
    auto* self = reinterpret_cast<TCalls*>(user);
    // Recorded before the stop is decided, so the stopping call is counted too: with stopAtCall 2,
    // `calls` ends with two entries if the loader obeys.
    self->calls.emplace_back(num, denom);
    if (self->stopAtCall != 0 && int(self->calls.size()) == self->stopAtCall) return 1;
    return self->answer;
  }
};

// Makes one GetPicture call and keeps copies of what it handed out. The blocks are freed here, so
// a block that NewBlocks() still counts afterwards was left behind by the load itself. `len` is
// the size of a memory block but the start offset in a file.
THostView Call(const char* buf, TLongPtr len, unsigned flag, TCalls* calls = nullptr) {
  THostView view;
  view.result =
      GetPicture(buf, len, flag, &view.info, &view.bits,
                 calls != nullptr ? &TCalls::Callback : nullptr, reinterpret_cast<TLongPtr>(calls));
  // Only a handle that GetPicture stored may reach the heap functions: the sentinel is a made-up
  // value, and null is what a failed load leaves.
  if (view.info != kSentinel && view.info != nullptr) {
    // The lock count must be read while the block still exists, and before its bytes are fetched,
    // so that it shows the state in which the host received it.
    view.infoWasUnlocked = (heap::Flags(view.info) & heap::kLockCountMask) == 0;
    view.infoBytes = testing::BlockBytes(view.info);
    heap::Free(view.info);
  }
  if (view.bits != kSentinel && view.bits != nullptr) {
    view.bitsWasUnlocked = (heap::Flags(view.bits) & heap::kLockCountMask) == 0;
    view.bitsBytes = testing::BlockBytes(view.bits);
    heap::Free(view.bits);
  }
  return view;
}

THostView FromMemory(const TBytes& bytes, TCalls* calls = nullptr) {
  return Call(reinterpret_cast<const char*>(bytes.data()), TLongPtr(bytes.size()), kSourceMemory,
              calls);
}

// The temporary file has to last only as long as the call, since the view holds copies of the
// blocks.
THostView FromFile(const TBytes& bytes, TLongPtr offset = 0, TCalls* calls = nullptr) {
  testing::TTempFile file(bytes);
  return Call(file.Path(), offset, kSourceFile, calls);
}

// The BITMAPINFO block a picture must give.
TBytes ExpectedInfo(const writer::TQtlPicture& picture) {
  TBytes info(kBitmapInfoSize, 0);
  // The fields of a BITMAPINFOHEADER: its size 40, width, height, 1 plane, 8 bits a pixel and, at
  // offset 32, 256 colours. The others, the image size among them, must be zero, and the colour
  // table follows at offset 40.
  PutLE32(info, 0, 40);
  PutLE32(info, 4, uint32_t(picture.width));
  PutLE32(info, 8, uint32_t(picture.height));
  info[12] = 1;
  info[14] = 8;
  PutLE32(info, 32, 256);
  std::copy(picture.palette.begin(), picture.palette.end(), info.begin() + 40);
  return info;
}

class PictureTest : public testing::THeapTest {};

// The states follow the order in which a load stores its handles. A failure before the info block
// is allocated touches neither variable, a failure on the info block nulls only the first, and a
// later one nulls both.
enum class TVariables { Untouched, InfoNullBitsUntouched, BothNull, BothSet };

void ExpectVariables(const THostView& view, TVariables expected) {
  switch (expected) {
    case TVariables::Untouched:
      EXPECT_EQ(view.info, kSentinel);
      EXPECT_EQ(view.bits, kSentinel);
      break;
    case TVariables::InfoNullBitsUntouched:
      EXPECT_EQ(view.info, nullptr);
      EXPECT_EQ(view.bits, kSentinel);
      break;
    case TVariables::BothNull:
      EXPECT_EQ(view.info, nullptr);
      EXPECT_EQ(view.bits, nullptr);
      break;
    case TVariables::BothSet:
      EXPECT_NE(view.info, nullptr);
      EXPECT_NE(view.info, kSentinel);
      EXPECT_NE(view.bits, nullptr);
      EXPECT_NE(view.bits, kSentinel);
      break;
  }
}

TEST_F(PictureTest, RawPictureGivesTheBitmapBlocks) {
  const writer::TQtlPicture picture = writer::MakeTestPicture(3, 2, false);
  const THostView view = FromMemory(writer::WriteQtl(picture));
  ASSERT_EQ(view.result, 0);
  ExpectVariables(view, TVariables::BothSet);
  EXPECT_EQ(view.infoBytes, ExpectedInfo(picture));
  // Rows are padded to 4 bytes: 3 pixels take 4, so two rows give 8 bytes and not 6.
  EXPECT_EQ(view.bitsBytes.size(), 8u);
  EXPECT_EQ(view.bitsBytes, picture.pixels);
  EXPECT_TRUE(view.infoWasUnlocked);
  EXPECT_TRUE(view.bitsWasUnlocked);
}

TEST_F(PictureTest, PaletteFourthBytesReachTheColourTable) {
  writer::TQtlPicture picture = writer::MakeTestPicture(5, 3, true);
  // Gives the unused byte of each colour a nonzero value, 0xF3 for the first and 0xF7 for the
  // second, wrapping to 0x03 at the fifth. A loader that cleared these bytes would fail the
  // comparison with ExpectedInfo.
  for (size_t i = 3; i < picture.palette.size(); i += 4) picture.palette[i] = uint8_t(0xF0 + i);
  const THostView view = FromMemory(writer::WriteQtl(picture));
  ASSERT_EQ(view.result, 0);
  EXPECT_EQ(view.infoBytes, ExpectedInfo(picture));
  EXPECT_EQ(view.bitsBytes, picture.pixels);
}

TEST_F(PictureTest, FileAtAnyOffsetAndMemoryGiveIdenticalBlocks) {
  for (bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "raw");
    const writer::TQtlPicture picture = writer::MakeTestPicture(37, 21, coded);
    const TBytes file = writer::WriteQtl(picture);
    // 512 bytes of something else, the picture, and 100 bytes more.
    TBytes embedded(512 + file.size() + 100, 0x66);
    // Different filler before and after the picture, so that reading from a wrong offset cannot
    // give the same blocks by chance.
    std::fill_n(embedded.begin(), 512, 0x55);
    std::copy(file.begin(), file.end(), embedded.begin() + 512);

    const THostView memory = FromMemory(file);
    ASSERT_EQ(memory.result, 0);
    EXPECT_EQ(memory.bitsBytes, picture.pixels);
    // Negative start offsets count as 0: -1 and -100000 must give what the file gives from its
    // beginning.
    for (const THostView& other : {FromFile(file, 0), FromFile(embedded, 512), FromFile(file, -1),
                                   FromFile(file, -100000)}) {
      EXPECT_EQ(other.result, 0);
      EXPECT_EQ(other.infoBytes, memory.infoBytes);
      EXPECT_EQ(other.bitsBytes, memory.bitsBytes);
    }
  }
}

struct TFailureRow {
  const char* name;
  int result;
  TVariables variables;
};

// A valid 4 x 2 picture, raw or coded, changed by `patch`.
template <typename TPatch>
TBytes Patched(bool coded, TPatch patch) {
  writer::TQtlPicture picture = writer::MakeTestPicture(4, 2, coded);
  TBytes file = writer::WriteQtl(picture);
  patch(file);
  return file;
}

TEST_F(PictureTest, FailureRows) {
  // One damaged file or one forced heap failure, with the result and the host variables it must
  // lead to. failAllocation and failLock count from 1, the info block being the first and the
  // pixel block the second; 0 forces nothing.
  struct TRow {
    TFailureRow expect;
    TBytes bytes;
    int failAllocation = 0;
    int failLock = 0;
  };
  const TBytes valid = Patched(false, [](TBytes&) {});
  const TBytes coded = Patched(true, [](TBytes&) {});
  // Overwrites one 32-bit header field of an otherwise valid picture, so that the row's failure
  // can come from that field alone.
  auto field = [](size_t offset, uint32_t value, bool isCoded = false) {
    return Patched(isCoded, [=](TBytes& f) { PutLE32(f, offset, value); });
  };
  const TRow rows[] = {
      {{"TooShort", 3, TVariables::Untouched}, TBytes(valid.begin(), valid.begin() + 1183)},
      {{"ThousandBytes", 3, TVariables::Untouched}, TBytes(valid.begin(), valid.begin() + 1000)},
      {{"WidthZero", 3, TVariables::Untouched}, field(writer::kWidthOffset, 0)},
      {{"HeightZero", 3, TVariables::Untouched}, field(writer::kHeightOffset, 0)},
      {{"NegativeWidth", 3, TVariables::Untouched}, field(writer::kWidthOffset, uint32_t(-4))},
      {{"ColorModeZero", 3, TVariables::Untouched}, field(writer::kColorModeOffset, 0)},
      {{"WrongMagic", 3, TVariables::Untouched}, field(0, 0x004C5471)},
      {{"Huge65536Squared", 3, TVariables::Untouched},
       Patched(false,
               [](TBytes& f) {
                 // 65536 x 65536 is 2^32 bytes, which would be 0 in 32 bits; the size has to be
                 // refused before a block of that wrapped size is allocated.
                 PutLE32(f, writer::kWidthOffset, 65536);
                 PutLE32(f, writer::kHeightOffset, 65536);
               })},
      {{"StrideOf2To31", 3, TVariables::Untouched},
       Patched(false,
               [](TBytes& f) {
                 // 2147483645 is 2^31 - 3, so padding the row to a multiple of 4 gives 2^31, one
                 // more than a signed 32-bit number holds.
                 PutLE32(f, writer::kWidthOffset, 2147483645);
                 PutLE32(f, writer::kHeightOffset, 1);
               })},
      {{"WrapsTo64KiB", 3, TVariables::Untouched},
       Patched(false,
               [](TBytes& f) {
                 // A width of 65535 pads to 65536, and 65536 x 65537 is 2^32 + 65536. Cut to 32
                 // bits that is a plausible 64 KiB, so a check on the wrapped product alone would
                 // let it through.
                 PutLE32(f, writer::kWidthOffset, 65535);
                 PutLE32(f, writer::kHeightOffset, 65537);
               })},
      {{"InfoNotAllocated", 4, TVariables::InfoNullBitsUntouched}, valid, 1, 0},
      {{"InfoNotLocked", 5, TVariables::InfoNullBitsUntouched}, valid, 0, 1},
      {{"PixelsNotAllocated", 4, TVariables::BothNull}, valid, 2, 0},
      {{"PixelsNotLocked", 5, TVariables::BothNull}, valid, 0, 2},
      {{"EndsInBlockHeader", 6, TVariables::BothNull}, TBytes(valid.begin(), valid.begin() + 1200)},
      {{"EndsInRawPixels", 6, TVariables::BothNull}, TBytes(valid.begin(), valid.end() - 1)},
      {{"EndsInCodedStream", 6, TVariables::BothNull}, TBytes(coded.begin(), coded.end() - 1)},
      {{"DataSizeNegative", 3, TVariables::BothNull}, field(writer::kDataSizeOffset, uint32_t(-1))},
      {{"DataSizeOnePastTheEnd", 3, TVariables::BothNull}, field(writer::kDataSizeOffset, 9)},
      {{"DataSizeHuge", 3, TVariables::BothNull}, field(writer::kDataSizeOffset, INT32_MAX)},
      {{"DataSizeMinimum", 3, TVariables::BothNull}, field(writer::kDataSizeOffset, 0x80000000u)},
      {{"RunOverflow", 3, TVariables::BothNull},
       Patched(true,
               [](TBytes& f) {
                 // Drops the coded stream and puts three bytes in its place. The expected result
                 // is 3, broken data, where a stream that merely ends early gives 6.
                 f.resize(writer::kPixelDataOffset);
                 f.insert(f.end(), {7, 7, 9});
               })},
      {{"DataSizeZero", 0, TVariables::BothSet}, field(writer::kDataSizeOffset, 0)},
      {{"DataSizeEqual", 0, TVariables::BothSet}, field(writer::kDataSizeOffset, 8)},
      {{"Valid", 0, TVariables::BothSet}, valid},
      {{"ValidCoded", 0, TVariables::BothSet}, coded},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.expect.name);
    // Armed just before the call and disarmed right after it, so that a forced failure cannot hit
    // a later row or the checks.
    heap::FailNthAllocation(row.failAllocation);
    heap::FailNthLock(row.failLock);
    const THostView view = FromMemory(row.bytes);
    heap::FailNthAllocation(0);
    heap::FailNthLock(0);
    EXPECT_EQ(view.result, row.expect.result);
    ExpectVariables(view, row.expect.variables);
    // Holds for failures and successes alike: a failing load must free what it allocated, and Call
    // has freed the blocks of a successful one.
    EXPECT_EQ(NewBlocks(), 0);
    EXPECT_EQ(NewLocks(), 0);
  }
}

TEST_F(PictureTest, UnsupportedFlagAndMissingFile) {
  const TBytes valid = Patched(false, [](TBytes&) {});
  for (unsigned flag : {2u, 3u, 0x10u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(flag);
    // An unsupported flag must be refused before anything else happens: no handle is stored and
    // the callback is not called even once.
    TCalls calls;
    const THostView view =
        Call(reinterpret_cast<const char*>(valid.data()), TLongPtr(valid.size()), flag, &calls);
    EXPECT_EQ(view.result, -1);
    ExpectVariables(view, TVariables::Untouched);
    EXPECT_TRUE(calls.calls.empty());
  }
  const THostView missing = Call("/nonexistent/qtlimp/x.qtl", 0, kSourceFile);
  EXPECT_EQ(missing.result, 8);
  ExpectVariables(missing, TVariables::Untouched);
}

TEST_F(PictureTest, EveryLengthOfA1316ByteFile) {
  const writer::TQtlPicture picture = writer::MakeTestPicture(4, 1, false);
  TBytes file = writer::WriteQtl(picture);
  ASSERT_EQ(file.size(), 1316u);
  file.resize(1320, 0x99);  // bytes after the pixel data are never read
  // The limits follow the layout: below 1184 bytes the file is refused outright. From 1184 to 1311
  // it ends in the 128-byte block header, from 1312 to 1315 in the four pixel bytes, and from 1316
  // on it is complete.
  for (size_t len = 1180; len <= 1320; ++len) {
    SCOPED_TRACE(len);
    // A copy of exactly `len` bytes, so that reading past it is caught.
    const TBytes bytes(file.begin(), file.begin() + len);
    const THostView view = FromMemory(bytes);
    if (len < 1184) {
      EXPECT_EQ(view.result, 3);
      ExpectVariables(view, TVariables::Untouched);
    } else if (len < 1316) {
      EXPECT_EQ(view.result, 6);
      ExpectVariables(view, TVariables::BothNull);
    } else {
      EXPECT_EQ(view.result, 0);
      EXPECT_EQ(view.bitsBytes, picture.pixels);
    }
    EXPECT_EQ(NewBlocks(), 0);
  }
}

TEST_F(PictureTest, HeaderSizeMovesThePixelData) {
  const writer::TQtlPicture picture = writer::MakeTestPicture(4, 2, false);
  // The pixel data starts HeaderSize bytes after offset 1184, so 128 puts it right behind the
  // block header at 1312. 200 moves it 72 bytes on, to 1328 + 56 = 1384, while 29 moves it 99
  // bytes back, to 1213, inside the block header itself.
  struct {
    int32_t headerSize;
    int memoryResult;
    int fileResult;
  } const cases[] = {
      {128, 0, 0}, {120, 0, 0}, {136, 0, 0}, {200, 0, 0}, {100, 0, 0}, {29, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headerSize);
    writer::TQtlPicture moved = picture;
    moved.headerSize = c.headerSize;
    const TBytes file = writer::WriteQtl(moved);
    const THostView memory = FromMemory(file);
    const THostView onDisk = FromFile(file);
    EXPECT_EQ(memory.result, c.memoryResult);
    EXPECT_EQ(onDisk.result, c.fileResult);
    EXPECT_EQ(memory.bitsBytes, picture.pixels);
    EXPECT_EQ(onDisk.bitsBytes, picture.pixels);
  }
}

TEST_F(PictureTest, HeaderSize120TakesTheLastEightHeaderBytes) {
  TBytes file = writer::WriteQtl(writer::MakeTestPicture(4, 2, false));
  // 120 - 128 moves the position back by 8, from 1312 to 1304. A 4 x 2 picture needs exactly 8
  // bytes, so its pixels are the end of the block header and the real pixel data is not reached.
  PutLE32(file, writer::kHeaderSizeOffset, 120);
  for (int i = 0; i < 8; ++i) file[writer::kPixelDataOffset - 8 + i] = uint8_t(0xA0 + i);
  const THostView view = FromMemory(file);
  ASSERT_EQ(view.result, 0);
  EXPECT_EQ(view.bitsBytes, TBytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

TEST_F(PictureTest, HeaderSizeBeforeTheStartOfTheSource) {
  const writer::TQtlPicture picture = writer::MakeTestPicture(4, 2, false);
  // With -5000 the move is -5128, which takes position 1312 to -3816. With 0x8000007F, subtracting
  // 128 in 32 bits gives 0x7FFFFFFF, the largest move forward.
  for (uint32_t headerSize : {uint32_t(-5000), 0x80000000u, 0x8000007Fu}) {
    SCOPED_TRACE(headerSize);
    TBytes file = writer::WriteQtl(picture);
    PutLE32(file, writer::kHeaderSizeOffset, headerSize);
    // Memory: the position goes negative (or wraps past the end); the read fails.
    const THostView memory = FromMemory(file);
    EXPECT_EQ(memory.result, 6);
    ExpectVariables(memory, TVariables::BothNull);
  }
  // A file's seek before its start fails; reading goes on after the block header.
  TBytes file = writer::WriteQtl(picture);
  // Only the field is changed after writing, so the pixels still stand right behind the block
  // header, where reading goes on after the failed seek. The same value in a memory block gives 6,
  // as checked above.
  PutLE32(file, writer::kHeaderSizeOffset, uint32_t(-5000));
  const THostView onDisk = FromFile(file);
  EXPECT_EQ(onDisk.result, 0);
  EXPECT_EQ(onDisk.bitsBytes, picture.pixels);
}

// HeaderSize - 128 is formed in 32 bits: these move forward past 2^31 - 1,
// where both the memory block and the file have ended.
TEST_F(PictureTest, HeaderSizePast2GiBEndsThePicture) {
  writer::TQtlPicture picture;
  picture.width = 4;
  picture.pixels = {1, 2, 3, 4};  // the bytes right after the block header
  for (const bool coded : {false, true}) {
    picture.coded = coded;
    for (const uint32_t headerSize : {0x10000000u, 0x7FFFFFFFu, 0x80000000u, 0x8000007Fu}) {
      SCOPED_TRACE(std::to_string(headerSize) + (coded ? ", coded" : ", raw"));
      TBytes file = writer::WriteQtl(picture);
      PutLE32(file, writer::kHeaderSizeOffset, headerSize);
      for (const THostView& view : {FromMemory(file), FromFile(file)}) {
        // Intact pixels lie right behind the block header, so a load that ignored the move would
        // succeed. A result of 6 shows that the position did move, for the file as well as for the
        // memory block.
        EXPECT_EQ(view.result, 6);
        ExpectVariables(view, TVariables::BothNull);
      }
    }
  }
}

// A start offset far past the end of a file: nothing there (3). Linux's ext4
// refuses to seek to 2^44 and more; the picture at the file's start must not
// be read instead. GetPictureInfo reads nothing there, and says so.
TEST_F(PictureTest, AStartOffsetFarPastTheEndOfTheFile) {
  const TBytes file = writer::WriteQtl(writer::MakeTestPicture(5, 3, true));
  testing::TTempFile temp(file);
  for (const TLongPtr offset : {TLongPtr{1} << 40, TLongPtr{1} << 43, TLongPtr{1} << 44,
                                TLongPtr{1} << 62, TLongPtr{INT64_MAX}}) {
    SCOPED_TRACE(offset);
    const THostView view = Call(temp.Path(), offset, kSourceFile);
    EXPECT_EQ(view.result, 3);
    ExpectVariables(view, TVariables::Untouched);
    PictureInfo info{};
    // A value no answer here contains, so that the zero checked below must have been stored by the
    // call.
    info.width = 77;
    ASSERT_EQ(GetPictureInfo(temp.Path(), offset, kSourceFile, &info), 0);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    // The call succeeds even with nothing to read, so it hands out a block of size 0, which the
    // caller still has to free.
    EXPECT_EQ(heap::Size(info.hInfo), 0u);
    heap::Free(info.hInfo);
  }
}

// A null file name cannot be opened: it is no empty memory block.
TEST_F(PictureTest, ANullFileNameCannotBeOpened) {
  const THostView view = Call(nullptr, 0, kSourceFile);
  EXPECT_EQ(view.result, 8);
  ExpectVariables(view, TVariables::Untouched);
  PictureInfo info{};
  // GetPictureInfo differs from GetPicture here: when the open fails it sets the handle to null,
  // while GetPicture leaves the host's variables as they were.
  info.hInfo = kSentinel;
  EXPECT_EQ(GetPictureInfo(nullptr, 0, kSourceFile, &info), 8);
  EXPECT_EQ(info.hInfo, nullptr);
}

TEST_F(PictureTest, FlagsBitFiveAloneSelectsCoding) {
  const writer::TQtlPicture picture = writer::MakeTestPicture(9, 4, false);
  const TBytes raw = writer::WriteQtl(picture);
  writer::TQtlPicture codedPicture = picture;
  codedPicture.coded = true;
  const TBytes coded = writer::WriteQtl(codedPicture);
  struct {
    const TBytes* file;
    uint32_t flags;
  } const cases[] = {{&raw, 0}, {&raw, 0xFFFFFFDF}, {&coded, 0x20}, {&coded, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    TBytes file = *c.file;
    PutLE32(file, writer::kFlagsOffset, c.flags);
    const THostView view = FromMemory(file);
    EXPECT_EQ(view.result, 0);
    EXPECT_EQ(view.bitsBytes, picture.pixels);
  }
}

TEST_F(PictureTest, ColorModeDoesNotChangeTheDecoding) {
  const TBytes base = writer::WriteQtl(writer::MakeTestPicture(6, 3, true));
  const THostView one = FromMemory(base);
  // Zero is refused (see FailureRows), but these positive values must leave both blocks identical
  // to those of the unchanged file.
  for (uint32_t mode : {2u, 5u, uint32_t(INT32_MAX)}) {
    TBytes file = base;
    PutLE32(file, writer::kColorModeOffset, mode);
    const THostView other = FromMemory(file);
    EXPECT_EQ(other.result, 0);
    EXPECT_EQ(other.infoBytes, one.infoBytes);
    EXPECT_EQ(other.bitsBytes, one.bitsBytes);
  }
}

TEST_F(PictureTest, DataSizeChangesNothingWhenAccepted) {
  // DataSize 1 with a coded stream that is longer still decodes it all.
  TBytes file = writer::WriteQtl(writer::MakeTestPicture(4, 2, true));
  // DataSize is checked against the bytes that are left, as the rows with 8 and 9 show, but it
  // does not limit how much is read.
  PutLE32(file, writer::kDataSizeOffset, 1);
  const THostView view = FromMemory(file);
  EXPECT_EQ(view.result, 0);
  EXPECT_EQ(view.bitsBytes, writer::MakeTestPicture(4, 2, true).pixels);
}

TEST_F(PictureTest, RawPicturesReportOnlyStartAndEnd) {
  const TBytes file = writer::WriteQtl(writer::MakeTestPicture(4, 2, false));
  TCalls calls;
  calls.answer = 1;  // asking to stop changes nothing for raw data
  const THostView view = FromMemory(file, &calls);
  EXPECT_EQ(view.result, 0);
  EXPECT_EQ(calls.calls, (std::vector<std::pair<int, int>>{{0, 100}, {100, 100}}));
}

TEST_F(PictureTest, CodedPicturesCanBeStopped) {
  const TBytes file = writer::WriteQtl(writer::MakeTestPicture(8, 4, true));
  // Stopping at the first report covers a load that has not decoded anything yet, the later ones a
  // load under way. Both blocks exist by then or are given up: the variables end as null and
  // nothing stays allocated.
  for (int stopAt : {1, 2, 5}) {
    SCOPED_TRACE(stopAt);
    TCalls calls;
    calls.stopAtCall = stopAt;
    const THostView view = FromMemory(file, &calls);
    EXPECT_EQ(view.result, 1);
    ExpectVariables(view, TVariables::BothNull);
    // No report may follow the one that was answered with a stop.
    EXPECT_EQ(int(calls.calls.size()), stopAt);
    EXPECT_EQ(NewBlocks(), 0);
  }
  TCalls all;
  EXPECT_EQ(FromMemory(file, &all).result, 0);
  // Progress is counted in pixel bytes: 8 x 4 gives 32, and a full load reports both ends, 0 and
  // 32.
  EXPECT_EQ(all.calls.front(), std::make_pair(0, 32));
  EXPECT_EQ(all.calls.back(), std::make_pair(32, 32));
}

TEST_F(PictureTest, BuilderStopsBeforeAllocatingForBadHeaders) {
  struct {
    const char* name;
    int32_t width, height, colorMode;
  } const cases[] = {
      {"Height0", 4, 0, 1},       {"ColorMode0", 4, 1, 0},
      {"Huge", 65536, 65536, 1},  {"Stride2To31", 2147483645, 1, 1},
      {"Wraps", 65535, 65537, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes file = writer::WriteQtl(writer::MakeTestPicture(4, 1, false));
    PutLE32(file, writer::kWidthOffset, uint32_t(c.width));
    PutLE32(file, writer::kHeightOffset, uint32_t(c.height));
    PutLE32(file, writer::kColorModeOffset, uint32_t(c.colorMode));
    TBufferStream source(file.data(), int32_t(file.size()));
    // LoadQtlBitmap is called directly here, since `stored` tells whether it ever assigned a
    // handle, which is what must not happen for a bad header.
    THandleOut info, bits;
    const TOutcome r = LoadQtlBitmap(source, info, bits, nullptr, 0);
    EXPECT_EQ(r.Code(), TResultCode::BrokenData);
    EXPECT_FALSE(info.stored);
    EXPECT_FALSE(bits.stored);
  }
}

TEST_F(PictureTest, BuilderReadFailuresRaiseWithTheBlocksStoredSoFar) {
  const TBytes file = writer::WriteQtl(writer::MakeTestPicture(4, 2, false));
  // The reads come in this order, and the info block is stored before the palette is read, the
  // pixel block before the block header. A shortened file cannot show the palette case, because
  // its size is checked first; hence a source that reports its full size and then fails.
  struct {
    const char* name;
    int failFromRead;  // the first Read that delivers nothing
    bool infoStored;
    bool bitsStored;
  } const cases[] = {
      {"FileHeader", 1, false, false},
      {"Palette", 2, true, false},
      {"BlockHeader", 3, true, true},
      {"RawPixels", 4, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A device that fails: Size still reports the whole file.
    testing::TTrickleStream source(file, 1 << 20, c.failFromRead);
    THandleOut info, bits;
    const TOutcome r = LoadQtlBitmap(source, info, bits, nullptr, 0);
    // A failed read is raised as kReadError and not returned as a result code, unlike the bad
    // headers above.
    EXPECT_EQ(r.Raised(), &kReadError);
    EXPECT_EQ(info.stored, c.infoStored);
    EXPECT_EQ(bits.stored, c.bitsStored);
    EXPECT_EQ(NewLocks(), 0) << "no lock held after a read failure";
    // On a raised error LoadQtlBitmap leaves the blocks stored so far to its caller, so the test
    // frees them itself.
    if (info.stored) heap::Free(info.handle);
    if (bits.stored) heap::Free(bits.handle);
  }
}

}  // namespace
}  // namespace qtl
