// DecodeRunLength on its own. An input is
//
//   bytes 0-1  count - 1, little-endian: the block is 1 to 65536 bytes
//   byte 2     options: bits 0-4 the host's callback, bits 5-7 the source
//              (0-3 a memory view, 4-6 a source that delivers 1, 3 or 4097
//              bytes per read, 7 a memory view with a count of 0 or less)
//   the rest   the coded stream
//
// Every input runs through each of the decoder's kernels. The output block is
// allocated at exactly `count` bytes, so that a write past it is caught.
// After every input and kernel: the outcome is Success, Stopped, BrokenData
// or a raised EReadError, and it, every byte of the block and every callback
// call equal what the format's description gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "format/run_length.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/model.h"
#include "io/stream.h"
#include "tests/common/kernel_list.h"
#include "tests/common/trickle_stream.h"

namespace qtl::fuzz {
namespace {

int32_t ChunkOf(uint8_t source) {
  switch (source) {
    case 4:
      return 1;
    case 5:
      return 3;
    case 6:
      return 4097;
    default:
      return INT32_MAX;
  }
}

constexpr size_t kMaxCount = 65536;

const std::vector<testing::TKernel> kKernels = testing::Kernels();

// The bytes a block holds before decoding: not zero, and not all alike.
const uint8_t* Fill() {
  static const auto* fill = [] {
    auto* bytes = new uint8_t[kMaxCount];
    for (size_t i = 0; i < kMaxCount; ++i) bytes[i] = uint8_t(i * 131 + 17);
    return bytes;
  }();
  return fill;
}

}  // namespace
}  // namespace qtl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtl;
  using namespace qtl::fuzz;

  const uint32_t field = (size > 0 ? data[0] : 0u) | (size > 1 ? data[1] : 0u) << 8;
  const uint8_t options = size > 2 ? data[2] : 0;
  const uint8_t* code = data + (size < 3 ? size : 3);
  const size_t codeLength = size < 3 ? 0 : size - 3;
  const TCallbackPlan plan = TCallbackPlan::FromBits(options & 0x1F);
  const uint8_t sourceKind = options >> 5;
  const bool nonPositive = sourceKind == 7;
  const int32_t count = nonPositive ? -int32_t(field) : int32_t(field) + 1;
  const size_t blockSize = count > 0 ? size_t(count) : 0;

  const TModelDecode expected = ModelDecodeRunLength(code, codeLength, count, plan);
  const std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
  for (const testing::TKernel& kernel : kKernels) {
    std::memcpy(block.get(), Fill(), blockSize);

    testing::TTrickleStream source(std::vector<uint8_t>(code, code + codeLength),
                                   ChunkOf(sourceKind));
    TCallbackRecord record(plan);
    const TOutcome outcome = DecodeRunLengthWith(kernel.kernel, source, block.get(), count,
                                                 record.Function(), record.UserValue());

    // The outcome is one of the documented ones.
    TModelEnd end = TModelEnd::Success;
    if (outcome.Raised() != nullptr) {
      QTL_FUZZ_CHECK(outcome.Raised() == &kReadError);
      end = TModelEnd::ReadError;
    } else {
      switch (outcome.Code()) {
        case TResultCode::Success:
          end = TModelEnd::Success;
          break;
        case TResultCode::Stopped:
          end = TModelEnd::Stopped;
          break;
        case TResultCode::BrokenData:
          end = TModelEnd::BrokenData;
          break;
        default:
          QTL_FUZZ_CHECK(!"an undocumented result");
      }
    }

    // And it is what the description gives, up to the last byte and call.
    QTL_FUZZ_CHECK(end == expected.end);
    QTL_FUZZ_CHECK(record.Calls() == expected.calls);
    const size_t written = expected.written.size();
    QTL_FUZZ_CHECK(written <= blockSize);
    QTL_FUZZ_CHECK(written == 0 || std::memcmp(block.get(), expected.written.data(), written) == 0);
    // Past them nothing is written; only a failed decode without a callback may
    // leave scratch there (never past the block), which the caller discards.
    if (plan.Present() || end == TModelEnd::Success) {
      QTL_FUZZ_CHECK(std::memcmp(block.get() + written, Fill() + written, blockSize - written) ==
                     0);
    }
    // Nothing is read when there is nothing to do, or when the first call stops.
    if (count < 1 || (plan.Present() && plan.Answer(1) != 0)) QTL_FUZZ_CHECK(source.Reads() == 0);
  }
  return 0;
}
