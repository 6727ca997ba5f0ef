// Sweeps through the decoding entry: every truncation of a raw and a coded
// picture, a source that fails at each of its reads in turn, and each local-heap
// allocation and lock failing in turn. Every case must give its documented
// code and leave no block alive and no lock held.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/bitmap_builder.h"
#include "format/qtl_records.h"
#include "plugin/susie.h"
#include "test_support.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;

// Stand in the host's variables for "never stored into"; distinct, so that
// a handle stored into the wrong variable shows.
const THLocal kInfoSentinel = reinterpret_cast<THLocal>(uintptr_t{0x5e17});
const THLocal kBitsSentinel = reinterpret_cast<THLocal>(uintptr_t{0x5e19});

struct TCounter {
  int calls = 0;
  static int QTL_STDCALL Callback(int /*num*/, int /*denom*/, TLongPtr user) {
    ++reinterpret_cast<TCounter*>(user)->calls;
    return 0;
  }
};

// What the host sees after one GetPicture call; the blocks are read and freed.
struct THostView {
  int result = 0;
  THLocal info = kInfoSentinel;
  THLocal bits = kBitsSentinel;
  uint32_t infoSize = 0;
  TBytes pixels;
};

THostView Decode(const char* buf, TLongPtr len, unsigned flag, bool withCallback) {
  THostView view;
  TCounter counter;
  view.result = GetPicture(buf, len, flag, &view.info, &view.bits,
                           withCallback ? &TCounter::Callback : nullptr,
                           reinterpret_cast<TLongPtr>(&counter));
  // A seam the call did not reach must not fire while the blocks are read.
  heap::FailNthAllocation(0);
  heap::FailNthLock(0);
  if (view.result == 0) {
    view.infoSize = heap::Size(view.info);
    view.pixels = testing::BlockBytes(view.bits);
    heap::Free(view.info);
    heap::Free(view.bits);
  }
  return view;
}

THostView FromMemory(const TBytes& bytes, bool withCallback) {
  return Decode(reinterpret_cast<const char*>(bytes.data()), TLongPtr(bytes.size()), kSourceMemory,
                withCallback);
}

// The units of a coded stream, counted the way the decoder reads them.
void CountUnits(const TBytes& code, int& runs, int& literals) {
  runs = literals = 0;
  for (size_t i = 0; i + 3 <= code.size();) {
    if (code[i] == code[i + 1]) {
      ++runs;
      i += 3;
    } else {
      ++literals;
      i += 1;
    }
  }
}

struct TPicture {
  const char* name;
  writer::TQtlPicture picture;
  TBytes file;
};

TPicture MakePicture(const char* name, int32_t width, int32_t height, bool coded) {
  TPicture p{name, writer::MakeTestPicture(width, height, coded), {}};
  p.file = writer::WriteQtl(p.picture);
  return p;
}

// 13 x 7: a stride of 16 with three padding bytes per row, 112 pixel bytes.
std::vector<TPicture> SweptPictures() {
  return {MakePicture("raw 13x7", 13, 7, false), MakePicture("coded 13x7", 13, 7, true)};
}

class SweepTest : public testing::THeapTest {};

TEST_F(SweepTest, TheCodedPictureHasRunsAndLiterals) {
  const TPicture coded = SweptPictures()[1];
  const TBytes code(coded.file.begin() + writer::kPixelDataOffset, coded.file.end());
  int runs, literals;
  CountUnits(code, runs, literals);
  EXPECT_GT(runs, 0);
  EXPECT_GT(literals, 0);
  EXPECT_EQ(SweptPictures()[0].file.size(), 1312u + 112u);
}

TEST_F(SweepTest, EveryTruncationGivesItsCode) {
  int cases = 0;
  for (const TPicture& p : SweptPictures()) {
    for (bool withCallback : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (withCallback ? ", callback" : ", no callback"));
      for (size_t length = 0; length <= p.file.size(); ++length) {
        // Exactly `length` bytes, so that a read past them is caught.
        const TBytes bytes(p.file.begin(), p.file.begin() + ptrdiff_t(length));
        const THostView view = FromMemory(bytes, withCallback);
        ++cases;
        if (length < 1184) {
          EXPECT_EQ(view.result, 3) << length;
          EXPECT_EQ(view.info, kInfoSentinel) << length;
          EXPECT_EQ(view.bits, kBitsSentinel) << length;
        } else if (length < p.file.size()) {
          EXPECT_EQ(view.result, 6) << length;
          EXPECT_EQ(view.info, nullptr) << length;
          EXPECT_EQ(view.bits, nullptr) << length;
        } else {
          EXPECT_EQ(view.result, 0) << length;
          EXPECT_EQ(view.infoSize, kBitmapInfoSize);
          EXPECT_EQ(view.pixels, p.picture.pixels);
        }
        EXPECT_EQ(NewBlocks(), 0) << length;
        EXPECT_EQ(NewLocks(), 0) << length;
        if (HasFailure()) return;  // one broken length tells enough
      }
    }
  }
  const size_t raw = SweptPictures()[0].file.size();
  const size_t coded = SweptPictures()[1].file.size();
  EXPECT_EQ(size_t(cases), 2 * (raw + 1) + 2 * (coded + 1));
  RecordProperty("cases", cases);
}

// Frees what the builder stored, the way GetPicture does after a failure.
void FreeStored(const THandleOut& out) {
  if (out.stored && heap::Flags(out.handle) != heap::kInvalidHandle) heap::Free(out.handle);
}

TEST_F(SweepTest, ASourceFailingAtEachReadRaisesTheReadError) {
  struct TConfig {
    TPicture picture;
    int32_t chunk;  // the most bytes one Read delivers
    bool withCallback;
  };
  const std::vector<TPicture> swept = SweptPictures();
  // The larger coded picture needs several reads of the coded stream.
  const TPicture large = MakePicture("coded 211x40", 211, 40, true);
  const TConfig configs[] = {
      {swept[0], 1 << 20, false}, {swept[0], 1 << 20, true}, {swept[1], 1 << 20, false},
      {swept[1], 1 << 20, true},  {swept[1], 1024, false},   {large, 1024, false},
      {large, 1024, true},        {large, 1 << 20, false},
  };
  int cases = 0;
  for (const TConfig& c : configs) {
    SCOPED_TRACE(std::string(c.picture.name) + ", " + std::to_string(c.chunk) + " bytes per read" +
                 (c.withCallback ? ", callback" : ""));
    TCounter counter;
    const ProgressCallback callback = c.withCallback ? &TCounter::Callback : nullptr;
    const TLongPtr user = reinterpret_cast<TLongPtr>(&counter);

    // How many reads a whole decoding takes.
    testing::TTrickleStream whole(c.picture.file, c.chunk);
    THandleOut info, bits;
    ASSERT_TRUE(LoadQtlBitmap(whole, info, bits, callback, user).Ok());
    EXPECT_EQ(testing::BlockBytes(bits.handle), c.picture.picture.pixels);
    heap::Free(info.handle);
    heap::Free(bits.handle);
    const int reads = whole.Reads();
    EXPECT_GE(reads, 4);  // file header, palette, block header, pixel data

    for (int k = 1; k <= reads + 1; ++k) {
      testing::TTrickleStream source(c.picture.file, c.chunk, k);
      THandleOut infoOut, bitsOut;
      const TOutcome r = LoadQtlBitmap(source, infoOut, bitsOut, callback, user);
      if (k <= reads) {
        ++cases;
        EXPECT_EQ(r.Raised(), &kReadError) << "failing from read " << k << " of " << reads;
        EXPECT_EQ(NewLocks(), 0) << "a lock held after read " << k << " failed";
        EXPECT_EQ(infoOut.stored, k >= 2) << k;  // the file header is read first
      } else {
        EXPECT_TRUE(r.Ok()) << "no read fails";
      }
      FreeStored(infoOut);
      FreeStored(bitsOut);
      EXPECT_EQ(NewBlocks(), 0) << k;
    }
  }
  RecordProperty("cases", cases);
  // With a callback, a source that lends no room is read a few hundred bytes at a time.
  EXPECT_EQ(cases, 4 + 4 + 4 + 4 + 4 + 12 + 37 + 4);
}

TEST_F(SweepTest, EachAllocationAndLockFailureThroughGetPicture) {
  enum class TKind { Allocation, Lock };
  int cases = 0;
  for (const TPicture& p : SweptPictures()) {
    const testing::TTempFile file(p.file);
    for (bool fromFile : {false, true}) {
      for (bool withCallback : {false, true}) {
        for (TKind kind : {TKind::Allocation, TKind::Lock}) {
          SCOPED_TRACE(std::string(p.name) + (fromFile ? ", file" : ", memory") +
                       (withCallback ? ", callback" : "") +
                       (kind == TKind::Allocation ? ", allocation" : ", lock"));
          int points = 0;
          for (int n = 1; n <= 10; ++n) {
            if (kind == TKind::Allocation) heap::FailNthAllocation(n);
            if (kind == TKind::Lock) heap::FailNthLock(n);
            const THostView view = fromFile ? Decode(file.Path(), 0, kSourceFile, withCallback)
                                            : FromMemory(p.file, withCallback);
            heap::FailNthAllocation(0);
            heap::FailNthLock(0);
            EXPECT_EQ(NewBlocks(), 0) << n;
            EXPECT_EQ(NewLocks(), 0) << n;
            if (view.result == 0) {
              EXPECT_EQ(view.pixels, p.picture.pixels);
              break;  // past the last point: nothing failed
            }
            ++points;
            ++cases;
            EXPECT_EQ(view.result, kind == TKind::Allocation ? 4 : 5) << n;
            // The information block comes first: failing it leaves the pixel
            // variable as the host passed it.
            EXPECT_EQ(view.info, nullptr) << n;
            EXPECT_EQ(view.bits, n == 1 ? kBitsSentinel : nullptr) << n;
          }
          EXPECT_EQ(points, 2) << "two blocks, each allocated and locked once";
        }
      }
    }
  }
  RecordProperty("cases", cases);
  EXPECT_EQ(cases, 2 * 2 * 2 * 2 * 2);
}

}  // namespace
}  // namespace qtl
