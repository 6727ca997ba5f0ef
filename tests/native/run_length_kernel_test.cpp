// Every decode kernel against the plain model of the format and against the
// portable kernel: the same pixels, results and callback calls for streams
// that go through the kernels' every branch, cut at every length and stopped
// at every callback call, from every kind of source.
#include "format/run_length_kernel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "format/run_length.h"
#include "fuzz/model.h"
#include "test_support.h"
#include "tests/common/kernel_streams.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;
using testing::BlockStream;
using testing::Kernels;
using testing::MixedStream;
using testing::TKernel;

const std::vector<TKernel> kKernels = Kernels();

// The pixels the whole of `s` stands for (until it fails), by the model.
int32_t Produced(const TBytes& s) {
  const auto m = fuzz::ModelDecodeRunLength(s.data(), s.size(), INT32_MAX, {});
  return static_cast<int32_t>(m.written.size());
}

enum class TSource { Memory, File, SevenBytesPerRead, FourKiBPerRead };

struct TResult {
  TOutcome outcome = kOk;
  TBytes block;
  fuzz::TCalls calls;
};

TResult Decode(const TKernel& kernel, TSource kind, const TBytes& stream, int32_t count,
               const fuzz::TCallbackPlan& plan) {
  fuzz::TCallbackRecord record(plan);
  TResult r;
  r.block.assign(static_cast<size_t>(count) + kKernelOutSlack, 0xEE);
  auto run = [&](TStream& source) {
    r.outcome = DecodeRunLengthWith(kernel.kernel, source, r.block.data(), count, record.Function(),
                                    record.UserValue());
  };
  TBytes bytes = stream;
  switch (kind) {
    case TSource::Memory: {
      TBufferStream source(bytes.data(), TStreamOffset(bytes.size()));
      run(source);
      break;
    }
    case TSource::File: {
      testing::TTempFile temp(bytes);
      TFileStream source;
      EXPECT_TRUE(source.Open(temp.Path()).Ok());
      run(source);
      break;
    }
    case TSource::SevenBytesPerRead:
    case TSource::FourKiBPerRead: {
      testing::TTrickleStream source(bytes, kind == TSource::SevenBytesPerRead ? 7 : 4096);
      run(source);
      break;
    }
  }
  r.calls = record.Calls();
  return r;
}

fuzz::TModelEnd EndOf(const TOutcome& outcome) {
  if (outcome.Raised() == &kReadError) return fuzz::TModelEnd::ReadError;
  switch (outcome.Code()) {
    case TResultCode::Success:
      return fuzz::TModelEnd::Success;
    case TResultCode::Stopped:
      return fuzz::TModelEnd::Stopped;
    default:
      return fuzz::TModelEnd::BrokenData;
  }
}

// The decoder's result against the model's: the same end and calls; the
// bytes decoded in place; nothing past the block. With a callback, nothing
// after the bytes decoded either; without one, scratch may lie there.
void ExpectAsModel(const TResult& r, const TBytes& stream, int32_t count,
                   const fuzz::TCallbackPlan& plan) {
  const auto m = fuzz::ModelDecodeRunLength(stream.data(), stream.size(), count, plan);
  ASSERT_EQ(int(EndOf(r.outcome)), int(m.end));
  ASSERT_EQ(r.calls, m.calls);
  ASSERT_TRUE(std::equal(m.written.begin(), m.written.end(), r.block.begin()));
  const size_t untouchedFrom = plan.Present() ? m.written.size() : size_t(count);
  for (size_t i = untouchedFrom; i < r.block.size(); ++i) {
    ASSERT_EQ(r.block[i], 0xEE) << "written at " << i << " of " << count;
  }
}

class KernelExactness : public ::testing::TestWithParam<TKernel> {};

TEST_P(KernelExactness, EveryTruncationFromEverySource) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const TBytes whole = MixedStream(seed, 90);
    const int32_t produced = Produced(whole);
    ASSERT_GT(produced, 2 * kKernelOutSlack);
    for (TSource kind : {TSource::Memory, TSource::SevenBytesPerRead, TSource::FourKiBPerRead}) {
      for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", source " << int(kind)
                                          << ", cut to " << length << " of " << whole.size());
        const TBytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
        ExpectAsModel(Decode(GetParam(), kind, cut, produced, {}), cut, produced, {});
      }
    }
  }
}

TEST_P(KernelExactness, EveryBlockSizeEndsWhereTheModelEnds) {
  // A block shorter than the stream: success exactly at its end, or a run
  // that would pass it.
  const TBytes whole = MixedStream(7, 90);
  const int32_t produced = Produced(whole);
  for (int32_t count = 1; count <= produced + 1; ++count) {
    SCOPED_TRACE(count);
    ExpectAsModel(Decode(GetParam(), TSource::Memory, whole, count, {}), whole, count, {});
  }
  ExpectAsModel(Decode(GetParam(), TSource::File, whole, produced, {}), whole, produced, {});
}

TEST_P(KernelExactness, EveryCallbackStop) {
  const TBytes whole = MixedStream(11, 60);
  const int32_t produced = Produced(whole);
  const size_t calls =
      fuzz::ModelDecodeRunLength(whole.data(), whole.size(), produced,
                                 fuzz::TCallbackPlan{fuzz::TCallbackPlan::TMode::GoOn, 0})
          .calls.size();
  for (TSource kind : {TSource::Memory, TSource::SevenBytesPerRead}) {
    for (size_t stopAt = 1; stopAt <= calls + 1; ++stopAt) {
      SCOPED_TRACE(::testing::Message() << "source " << int(kind) << ", stop at call " << stopAt);
      const fuzz::TCallbackPlan plan{fuzz::TCallbackPlan::TMode::StopAtCall, stopAt};
      ExpectAsModel(Decode(GetParam(), kind, whole, produced, plan), whole, produced, plan);
    }
  }
}

TEST_P(KernelExactness, BlocksFallingOnEveryOffset) {
  for (uint32_t lead = 0; lead < 70; ++lead) {
    const TBytes whole = BlockStream(lead, lead, 200);
    const int32_t produced = Produced(whole);
    SCOPED_TRACE(::testing::Message() << "lead " << lead << ", " << produced << " bytes");
    ExpectAsModel(Decode(GetParam(), TSource::Memory, whole, produced, {}), whole, produced, {});
    // The same ended early: by the block's end, and by the stream's.
    ExpectAsModel(Decode(GetParam(), TSource::Memory, whole, produced / 2, {}), whole, produced / 2,
                  {});
    const TBytes cut(whole.begin(), whole.end() - static_cast<ptrdiff_t>(lead % 5));
    ExpectAsModel(Decode(GetParam(), TSource::Memory, cut, produced, {}), cut, produced, {});
  }
}

TEST_P(KernelExactness, LongStreamsAsThePortableKernel) {
  // Long enough for many refills of a file source's buffer.
  for (uint32_t seed : {21u, 22u}) {
    const TBytes whole = MixedStream(seed, 6000);
    const int32_t produced = Produced(whole);
    for (TSource kind : {TSource::Memory, TSource::File, TSource::SevenBytesPerRead}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", source " << int(kind));
      const TResult r = Decode(GetParam(), kind, whole, produced, {});
      const TResult portable = Decode(kKernels[0], kind, whole, produced, {});
      EXPECT_TRUE(r.outcome.Ok());
      EXPECT_EQ(r.block, portable.block);
      ExpectAsModel(r, whole, produced, {});
    }
  }
}

TEST_P(KernelExactness, LimitsAnywhereWithExactSlack) {
  testing::ExpectLimitsAnywhere(GetParam().kernel);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelExactness, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

#if UINTPTR_MAX > 0xFFFFFFFFu
TEST(DecodeRunLength, AViewLongerThan4GiB) {
  // Eight literals and their two look-ahead bytes at the start of a view whose
  // length leaves five bytes below 4 GiB: address space reserved, one page
  // committed.
  const TBytes stream = {1, 2, 3, 4, 5, 2, 6, 7, 8, 9};
  const size_t length = (size_t{1} << 32) + 5;
  void* reserved =
      mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  ASSERT_EQ(mprotect(reserved, 4096, PROT_READ | PROT_WRITE), 0);
  std::memcpy(reserved, stream.data(), stream.size());
  for (const TKernel& kernel : kKernels) {
    for (bool callback : {false, true}) {
      SCOPED_TRACE(::testing::Message() << kernel.name << (callback ? ", callback" : ""));
      TBufferStream view(reserved, static_cast<TStreamOffset>(length));
      fuzz::TCallbackRecord record(callback
                                       ? fuzz::TCallbackPlan{fuzz::TCallbackPlan::TMode::GoOn, 0}
                                       : fuzz::TCallbackPlan{});
      TBytes out(8, 0xEE);
      EXPECT_TRUE(DecodeRunLengthWith(kernel.kernel, view, out.data(), 8, record.Function(),
                                      record.UserValue())
                      .Ok());
      EXPECT_EQ(out, TBytes({1, 2, 3, 4, 5, 2, 6, 7}));
    }
  }
  munmap(reserved, length);
}
#endif

TEST(KernelChoice, TheBestKernelIsChosenWithoutAStartUpCall) {
  // Nothing in this program asks for a choice: every module the core is
  // linked into gets it as it is loaded.
  const TRunLengthKernel chosen = ChosenRunLengthKernel();
#if defined(__x86_64__)
  EXPECT_EQ(chosen, ProcessorHasAvx2() ? &DecodeUnitsAvx2 : &DecodeUnitsSse2);
#else
  bool known = false;
  for (const TKernel& k : kKernels) known = known || k.kernel == chosen;
  EXPECT_TRUE(known);
#endif
}

}  // namespace
}  // namespace qtl
