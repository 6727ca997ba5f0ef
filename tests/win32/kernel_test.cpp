// The decoder's kernels as this width builds them (the 32-bit AVX2 kernel
// works in blocks of 32 bytes, the 64-bit one in blocks of 64), linked into a
// Windows program like the modules: the one chosen without any call of the
// program's, and every one this processor can run against the format's model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/run_length.h"
#include "fuzz/model.h"
#include "io/stream.h"
#include "tests/common/kernel_streams.h"
#include "tests/common/trickle_stream.h"

namespace qtl {
namespace {

using testing::TBytes;
using testing::TKernel;

const std::vector<TKernel> kKernels = testing::Kernels();

TEST(KernelChoice, TheBestKernelIsChosenAsTheProgramIsLoaded) {
  // This program asks for nothing, as a module whose entry point forgot to
  // would not: the core chooses by itself.
  EXPECT_EQ(ChosenRunLengthKernel(), kKernels.back().kernel) << kKernels.back().name;
}

// A decode into a block with room past its end, which must stay untouched.
void ExpectAsModel(const TKernel& kernel, const TBytes& stream, int32_t count, int32_t chunk) {
  const auto model = fuzz::ModelDecodeRunLength(stream.data(), stream.size(), count, {});
  TBytes block(static_cast<size_t>(count) + kKernelOutSlack, 0xEE);
  TOutcome outcome = kOk;
  if (chunk == 0) {
    TBytes bytes = stream;
    TBufferStream source(bytes.data(), TStreamOffset(bytes.size()));
    outcome = DecodeRunLengthWith(kernel.kernel, source, block.data(), count, nullptr, 0);
  } else {
    testing::TTrickleStream source(stream, chunk);
    outcome = DecodeRunLengthWith(kernel.kernel, source, block.data(), count, nullptr, 0);
  }
  const fuzz::TModelEnd end = outcome.Raised() == &kReadError ? fuzz::TModelEnd::ReadError
                              : outcome.Ok()                  ? fuzz::TModelEnd::Success
                              : outcome.Code() == TResultCode::BrokenData
                                  ? fuzz::TModelEnd::BrokenData
                                  : fuzz::TModelEnd::Stopped;
  ASSERT_EQ(int(end), int(model.end));
  ASSERT_TRUE(std::equal(model.written.begin(), model.written.end(), block.begin()));
  for (size_t i = static_cast<size_t>(count); i < block.size(); ++i) ASSERT_EQ(block[i], 0xEE);
}

int32_t Produced(const TBytes& s) {
  return static_cast<int32_t>(
      fuzz::ModelDecodeRunLength(s.data(), s.size(), INT32_MAX, {}).written.size());
}

class Kernel : public ::testing::TestWithParam<TKernel> {};

TEST_P(Kernel, BlocksFallingOnEveryOffset) {
  for (uint32_t lead = 0; lead < 70; ++lead) {
    const TBytes whole = testing::BlockStream(lead, lead, 200);
    const int32_t produced = Produced(whole);
    SCOPED_TRACE(::testing::Message() << "lead " << lead << ", " << produced << " bytes");
    ExpectAsModel(GetParam(), whole, produced, 0);
    ExpectAsModel(GetParam(), whole, produced / 2, 0);
    ExpectAsModel(GetParam(), whole, produced, 4097);
    const TBytes cut(whole.begin(), whole.end() - static_cast<ptrdiff_t>(lead % 5));
    ExpectAsModel(GetParam(), cut, produced, 0);
  }
}

TEST_P(Kernel, EveryTruncationOfAMixedStream) {
  const TBytes whole = testing::MixedStream(3, 90);
  const int32_t produced = Produced(whole);
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(::testing::Message() << "cut to " << length << " of " << whole.size());
    const TBytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
    ExpectAsModel(GetParam(), cut, produced, 0);
  }
}

TEST_P(Kernel, LimitsAnywhere) {
  testing::ExpectLimitsAnywhere(GetParam().kernel);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Kernel, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qtl
