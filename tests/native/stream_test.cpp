// Byte sources: the memory view, the file source and the handle source.
#include "io/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <numeric>

#include "test_support.h"

namespace qtl {
namespace {

// Checks memory, file and handle sources for what they deliver at and beyond their limits. Read
// returns the count delivered, zero at the end or on failure, while ReadBuffer raises kReadError
// when fewer bytes arrive than were asked for. Counting fills its bytes with their own offsets, so
// a value read back also tells where it was read from; the values wrap after 255, and no test here
// asks for more than 100. Sources differ on a seek before the start: the memory view takes a
// negative position, the file source refuses it and stays put.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

TEST(MemoryView, EmptyViewDeliversNothing) {
  TBufferStream view(nullptr, 0);
  uint8_t byte = 0xAA;
  EXPECT_EQ(view.Size(), 0);
  EXPECT_EQ(view.Read(&byte, 1), 0);
  EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(view.ReadBuffer(&byte, 1).Raised(), &kReadError);
  // A request for zero bytes is met in full even by an empty view, so it does not count as a short
  // read.
  EXPECT_TRUE(view.ReadBuffer(&byte, 0).Ok());
}

struct TViewReadCase {
  const char* name;
  int32_t seekTo;  // relative to the start, through a relative seek from 0
  int32_t count;
  int32_t delivered;
  int32_t positionAfter;
};

class MemoryViewRead : public ::testing::TestWithParam<TViewReadCase> {};

TEST_P(MemoryViewRead, DeliversWhatLiesInside) {
  const TViewReadCase& c = GetParam();
  std::vector<uint8_t> bytes = Counting(50);
  TBufferStream view(bytes.data(), 50);
  EXPECT_EQ(view.Seek(c.seekTo, TSeekOrigin::Current), c.seekTo);
  // Larger than the 50 source bytes and filled with a marker, so the byte just after the delivered
  // ones always exists and shows an overrun.
  std::vector<uint8_t> out(200, 0xEE);
  EXPECT_EQ(view.Read(out.data(), c.count), c.delivered);
  EXPECT_EQ(view.Position(), c.positionAfter);
  for (int32_t i = 0; i < c.delivered; ++i) EXPECT_EQ(out[i], c.seekTo + i);
  EXPECT_EQ(out[c.delivered], 0xEE) << "nothing written past what was delivered";
}

// Delivery is cut to what lies between the position and the end: from 40, a request for 100 gets
// 50 - 40 = 10. Positions outside the block and negative counts deliver nothing and leave the
// position alone.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryViewRead,
                         ::testing::Values(TViewReadCase{"Inside", 5, 10, 10, 15},
                                           TViewReadCase{"AcrossTheEnd", 40, 100, 10, 50},
                                           TViewReadCase{"AtTheEnd", 50, 1, 0, 50},
                                           TViewReadCase{"PastTheEnd", 80, 1, 0, 80},
                                           TViewReadCase{"BeforeTheStart", -3, 10, 0, -3},
                                           TViewReadCase{"ZeroLength", 5, 0, 0, 5},
                                           TViewReadCase{"NegativeLength", 5, -1, 0, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryView, SeekOriginsAndUnclampedPosition) {
  std::vector<uint8_t> bytes = Counting(10);
  TBufferStream view(bytes.data(), 10);
  EXPECT_EQ(view.Seek(4, TSeekOrigin::Beginning), 4);
  EXPECT_EQ(view.Seek(-6, TSeekOrigin::Current), -2);
  EXPECT_EQ(view.Seek(-1, TSeekOrigin::End), 9);
  EXPECT_EQ(view.Seek(5, TSeekOrigin::End), 15);
  // Size seeks to the end and back.
  EXPECT_EQ(view.Size(), 10);
  EXPECT_EQ(view.Position(), 15);
  // Position arithmetic wraps at the width of a pointer instead of overflowing.
  view.SetPosition(INTPTR_MAX);
  // INTPTR_MAX + 1 wraps to INTPTR_MIN, and one more step gives INTPTR_MIN + 1.
  EXPECT_EQ(view.Seek(2, TSeekOrigin::Current), INTPTR_MIN + 1);
  uint8_t byte;
  EXPECT_EQ(view.Read(&byte, 1), 0);
}

TEST(MemoryView, NegativeSizeDeliversNothing) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  TBufferStream view(bytes, INTPTR_MIN);
  uint8_t out[4];
  // Position 1 matters: INTPTR_MIN - 1 wraps to INTPTR_MAX, so a check made only on the remaining
  // room would see a huge block.
  view.SetPosition(1);
  EXPECT_EQ(view.Read(out, 4), 0);
  EXPECT_EQ(view.Write(out, 4), 0);
}

TEST(MemoryView, ReadBufferKeepsWhatArrived) {
  std::vector<uint8_t> bytes = Counting(8);
  TBufferStream view(bytes.data(), 8);
  view.SetPosition(5);
  uint8_t out[6] = {};
  // Three of the six bytes exist (5, 6, 7). They stay in the buffer and the position moves past
  // them although the call raises an error.
  EXPECT_EQ(view.ReadBuffer(out, 6).Raised(), &kReadError);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[2], 7);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(view.Position(), 8);
}

TEST(MemoryView, WriteStaysInsideTheBlock) {
  uint8_t block[6] = {};
  // The view covers only four of the six bytes, so block[4] can show a write past its end without
  // leaving the array.
  TBufferStream view(block, 4);
  view.SetPosition(2);
  const uint8_t data[4] = {9, 9, 9, 9};
  EXPECT_EQ(view.Write(data, 4), 2);
  EXPECT_EQ(block[3], 9);
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(view.Position(), 4);
}

TEST(FileSource, MissingFileRaisesOpenError) {
  TFileStream file;
  EXPECT_EQ(file.Open("/nonexistent/qtlimp/picture.qtl").Raised(), &kFOpenError);
}

TEST(FileSource, ReadsSeeksAndReportsSize) {
  testing::TTempFile temp(Counting(100));
  TFileStream file;
  ASSERT_TRUE(file.Open(temp.Path()).Ok());
  EXPECT_EQ(file.Size(), 100);
  EXPECT_EQ(file.Seek(90, TSeekOrigin::Beginning), 90);
  uint8_t out[20] = {};
  EXPECT_EQ(file.Read(out, 20), 10);
  EXPECT_EQ(out[0], 90);
  // Before the start: the seek fails and the position stays.
  EXPECT_EQ(file.Seek(-500, TSeekOrigin::Current), -1);
  // The read from 90 stopped at 100, and 100 - 500 would be negative.
  EXPECT_EQ(file.Position(), 100);
  // Past the end: the seek succeeds and reads deliver nothing.
  EXPECT_EQ(file.Seek(50, TSeekOrigin::End), 150);
  EXPECT_EQ(file.Read(out, 1), 0);
  EXPECT_EQ(file.ReadBuffer(out, 1).Raised(), &kReadError);
}

// A move forward never fails, also past the largest offset the file system
// takes (ext4 refuses 2^44 and more, tmpfs takes them all): the source stands
// there, reads deliver nothing, and moving relative to there counts from
// there. A move before the start still fails and changes nothing.
TEST(FileSource, MovesFarPastTheEndStandWhereAsked) {
  testing::TTempFile temp(Counting(100));
  TFileStream file;
  ASSERT_TRUE(file.Open(temp.Path()).Ok());
  uint8_t out[4] = {};
  for (const TStreamOffset far : {TStreamOffset{1} << 40, TStreamOffset{1} << 44,
                                  TStreamOffset{1} << 62, TStreamOffset{INT64_MAX}}) {
    SCOPED_TRACE(far);
    ASSERT_EQ(file.Seek(far, TSeekOrigin::Beginning), far);
    EXPECT_EQ(file.Position(), far);
    EXPECT_EQ(file.Read(out, 4), 0);
    EXPECT_EQ(file.Size(), 100);
    EXPECT_EQ(file.Position(), far) << "Size() comes back to where the source stood";
    EXPECT_EQ(file.Seek(-far - 1, TSeekOrigin::Current), -1);
    EXPECT_EQ(file.Position(), far);
    // Forward from there stops at the largest position.
    EXPECT_EQ(file.Seek(INT64_MAX, TSeekOrigin::Current), INT64_MAX);
    ASSERT_EQ(file.Seek(far, TSeekOrigin::Beginning), far);
    if (far != INT64_MAX) {
      EXPECT_EQ(file.Seek(-(far - 3), TSeekOrigin::Current), 3);
      EXPECT_EQ(file.Read(out, 1), 1);
      EXPECT_EQ(out[0], 3) << "back inside the file, the file pointer follows again";
    }
  }
  EXPECT_EQ(file.Seek(TStreamOffset{1} << 44, TSeekOrigin::End), (TStreamOffset{1} << 44) + 100);
  EXPECT_EQ(file.Seek(5, TSeekOrigin::Beginning), 5);
  EXPECT_EQ(file.Read(out, 1), 1);
  EXPECT_EQ(out[0], 5);
}

// A folder whose file system refuses a seek to `offset` (ext4 refuses 2^44 and
// more; tmpfs takes any offset), or empty: the folders the tests may write.
std::string FolderRefusingASeekTo(off_t offset) {
  for (const char* folder : {"/tmp", "/var/tmp", "."}) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s/qtlimp-seek-XXXXXX", folder);
    const int fd = mkstemp(name);
    if (fd < 0) continue;
    const bool refused = lseek(fd, offset, SEEK_SET) < 0;
    close(fd);
    unlink(name);
    if (refused) return folder;
  }
  return "";
}

// Where the system itself refuses the move, the source keeps the position it
// was asked for all the same: the path that a file system's largest offset
// takes, which the test above walks only where /tmp refuses such a seek.
TEST(FileSource, AMoveTheSystemRefusesStandsWhereAsked) {
  const off_t far = off_t{1} << 44;
  const std::string folder = FolderRefusingASeekTo(far);
  if (folder.empty()) GTEST_SKIP() << "no file system here refuses a seek to 2^44";
  testing::TTempFile temp(Counting(100), folder);
  TFileStream file;
  ASSERT_TRUE(file.Open(temp.Path()).Ok());
  uint8_t out[4] = {};
  ASSERT_EQ(file.Read(out, 2), 2);
  ASSERT_EQ(file.Seek(far, TSeekOrigin::Beginning), far);
  EXPECT_EQ(file.Read(out, 4), 0);
  EXPECT_EQ(file.Position(), far);
  EXPECT_EQ(file.Seek(8, TSeekOrigin::Current), far + 8);
  EXPECT_EQ(file.Size(), 100);
  EXPECT_EQ(file.Position(), far + 8);
  EXPECT_EQ(file.Seek(-far - 9, TSeekOrigin::Current), -1) << "before the start";
  EXPECT_EQ(file.Position(), far + 8);
  ASSERT_EQ(file.Seek(-far, TSeekOrigin::Current), 8);
  ASSERT_EQ(file.Read(out, 1), 1);
  EXPECT_EQ(out[0], 8) << "back inside the file, the file pointer follows again";
}

TEST(HandleSource, ReadsFromTheHandleAndLeavesItOpen) {
  testing::TTempFile temp(Counting(10));
  const int fd = open(temp.Path(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    THandleStream source(fd);
    uint8_t out[3];
    EXPECT_EQ(source.Read(out, 3), 3);
    EXPECT_EQ(out[2], 2);
  }
  // A zero move from the current position only queries the offset, which the source shares with
  // the descriptor.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << "the position stays advanced";
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "releasing the source does not close the handle";
  close(fd);
}

TEST(HandleSource, FailedReadDeliversNothing) {
  // Relies on descriptor 127 not being open in the test process.
  THandleStream notAHandle(0x7f);
  uint8_t out[3];
  EXPECT_EQ(notAHandle.Read(out, 3), 0);
  THandleStream invalid(kNoOsHandle);
  // A failed read reports zero, like an end of data, whereas a failed seek reports -1.
  EXPECT_EQ(invalid.Read(out, 3), 0);
  EXPECT_EQ(invalid.Seek(0, TSeekOrigin::Current), -1);
}

}  // namespace
}  // namespace qtl
