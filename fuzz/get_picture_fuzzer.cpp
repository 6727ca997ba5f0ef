// GetPicture from memory (flag 1): the input is the QTL data, its last byte
// also chooses the host's callback and an optional local-heap failure.
//
// After every input: the result is a documented code, the host's variables
// hold either both blocks or nothing alive, the blocks agree with the
// BITMAPINFO header, no block or lock is left after a failure, and result,
// variables, callback calls and both blocks equal what the format's
// description gives (the model below). The builder beneath GetPicture is then
// run on the same data, to see that it holds no lock when it returns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/bitmap_builder.h"
#include "format/qtl_records.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/model.h"
#include "io/local_heap.h"
#include "io/stream.h"
#include "plugin/result_codes.h"
#include "plugin/susie.h"

namespace qtl::fuzz {
namespace {

// Pictures whose pixel block would be larger are not tried: allocating and
// freeing it would slow every input down. Dimensions too large for any block
// still go through, since they must be refused before anything is allocated.
constexpr uint64_t kMaxPixelBytes = 16u << 20;

const THLocal kInfoSentinel = reinterpret_cast<THLocal>(uintptr_t{0x5e17});
const THLocal kBitsSentinel = reinterpret_cast<THLocal>(uintptr_t{0x5e19});

// What the host's two variables hold afterwards.
enum class TVariables : uint8_t {
  Untouched,  // both as passed
  InfoNull,   // the information variable null, the pixel variable as passed
  BothNull,
  BothSet,
};

TVariables Observed(THLocal info, THLocal bits) {
  if (info == kInfoSentinel && bits == kBitsSentinel) return TVariables::Untouched;
  if (info == nullptr && bits == kBitsSentinel) return TVariables::InfoNull;
  if (info == nullptr && bits == nullptr) return TVariables::BothNull;
  return TVariables::BothSet;
}

TSeam SeamOf(uint8_t bits) {
  switch (bits & 7) {
    case 4:
      return TSeam::FirstAllocation;
    case 5:
      return TSeam::SecondAllocation;
    case 6:
      return TSeam::FirstLock;
    case 7:
      return TSeam::SecondLock;
    default:
      return TSeam::None;
  }
}

struct TModelPicture {
  int result = 0;
  TVariables variables = TVariables::Untouched;
  std::vector<uint8_t> pixels;
  TCalls calls;
};

// GetPicture over a memory view of `data`, as documented.
TModelPicture ModelGetPicture(const uint8_t* data, size_t size, const TCallbackPlan& plan,
                              TSeam seam) {
  TModelPicture m;
  auto end = [&m](int result) {
    m.result = result;
    return m;
  };
  if (size < 1184) return end(3);
  const int32_t width = SignedFieldLE32(data, size, 136);
  const int32_t height = SignedFieldLE32(data, size, 140);
  const int32_t colorMode = SignedFieldLE32(data, size, 144);
  if (width < 1 || height < 1 || colorMode < 1) return end(3);
  if (std::memcmp(data, "QTL", 3) != 0) return end(3);
  const uint64_t stride = (uint64_t(width) + 3) / 4 * 4;
  if (stride * uint64_t(height) > INT32_MAX) return end(3);
  const int32_t count = static_cast<int32_t>(stride * uint64_t(height));

  m.variables = TVariables::InfoNull;
  if (seam == TSeam::FirstAllocation) return end(4);
  if (seam == TSeam::FirstLock) return end(5);
  m.variables = TVariables::BothNull;
  if (seam == TSeam::SecondAllocation) return end(4);
  if (seam == TSeam::SecondLock) return end(5);
  if (size - 1184 < 128) return end(6);

  const uint32_t headerSize = FieldLE32(data, size, 1184);
  const uint32_t flags = FieldLE32(data, size, 1188);
  const int32_t dataSize = SignedFieldLE32(data, size, 1208);
  // After the 128 block-header bytes the view moves by HeaderSize - 128,
  // taken as a 32-bit signed distance; outside the data nothing is delivered.
  const int64_t start = 1312 + int64_t{static_cast<int32_t>(headerSize - 128u)};
  const uint8_t* tail = nullptr;
  size_t tailLength = 0;
  if (start >= 0 && uint64_t(start) < size) {
    tail = data + start;
    tailLength = size - size_t(start);
  }
  if (dataSize < 0 || dataSize > count) return end(3);

  if ((flags & 0x20) != 0) {
    TModelDecode decode = ModelDecodeRunLength(tail, tailLength, count, plan);
    m.calls = std::move(decode.calls);
    switch (decode.end) {
      case TModelEnd::Success:
        m.pixels = std::move(decode.written);
        break;
      case TModelEnd::Stopped:
        return end(1);
      case TModelEnd::BrokenData:
        return end(3);
      case TModelEnd::ReadError:
        return end(6);
    }
  } else {
    // Raw rows: reported at the start and the end only, answers ignored.
    if (plan.Present()) m.calls.emplace_back(0, 100);
    if (tailLength < size_t(count)) return end(6);
    m.pixels.assign(tail, tail + count);
    if (plan.Present()) m.calls.emplace_back(100, 100);
  }
  m.variables = TVariables::BothSet;
  return end(0);
}

// The information block a decodable picture gives.
std::vector<uint8_t> ExpectedInfoBlock(const uint8_t* data) {
  std::vector<uint8_t> info(kBitmapInfoSize, 0);
  auto put = [&info](size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) info[offset + i] = uint8_t(value >> (8 * i));
  };
  put(0, 40);
  std::memcpy(&info[4], data + 136, 8);  // width and height, as stored
  info[12] = 1;                          // planes
  info[14] = 8;                          // bits per pixel
  put(32, 256);                          // colours used
  std::memcpy(&info[40], data + 160, 1024);
  return info;
}

bool BlockHolds(THLocal block, const uint8_t* bytes, size_t size) {
  if (heap::Size(block) != size) return false;
  const void* address = heap::Lock(block);
  const bool same = address != nullptr && std::memcmp(address, bytes, size) == 0;
  heap::Unlock(block);
  return same;
}

bool IsDocumentedResult(int result) {
  switch (result) {
    case -1:
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace qtl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtl;
  using namespace qtl::fuzz;

  const uint8_t options = size > 0 ? data[size - 1] : 0;
  const TCallbackPlan plan = TCallbackPlan::FromBits(options & 0x1F);
  const TSeam seam = SeamOf(options >> 5);

  if (size >= 1184) {
    const int32_t width = SignedFieldLE32(data, size, 136);
    const int32_t height = SignedFieldLE32(data, size, 140);
    if (width >= 1 && height >= 1) {
      const uint64_t count = (uint64_t(width) + 3) / 4 * 4 * uint64_t(height);
      if (count > kMaxPixelBytes && count <= INT32_MAX) return -1;  // not kept in the corpus
    }
  }

  const THeapBaseline baseline;
  TCallbackRecord record(plan);
  THLocal info = kInfoSentinel;
  THLocal bits = kBitsSentinel;
  int result;
  {
    const TArmedSeam armed(seam);
    result = GetPicture(reinterpret_cast<const char*>(data), TLongPtr(size), kSourceMemory, &info,
                        &bits, record.Function(), record.UserValue());
  }

  // What holds whatever the data.
  QTL_FUZZ_CHECK(IsDocumentedResult(result));
  QTL_FUZZ_CHECK(baseline.NewLocks() == 0);
  if (result != 0) {
    QTL_FUZZ_CHECK(info == kInfoSentinel || info == nullptr);
    QTL_FUZZ_CHECK(bits == kBitsSentinel || bits == nullptr);
    QTL_FUZZ_CHECK(!(info == kInfoSentinel && bits == nullptr));  // pixels are never first
    QTL_FUZZ_CHECK(baseline.NewBlocks() == 0);
  } else {
    QTL_FUZZ_CHECK(info != nullptr && info != kInfoSentinel);
    QTL_FUZZ_CHECK(bits != nullptr && bits != kBitsSentinel && bits != info);
    QTL_FUZZ_CHECK(baseline.NewBlocks() == 2);
    QTL_FUZZ_CHECK(IsUnlockedBlockOfSize(info, kBitmapInfoSize));
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    const auto* header = static_cast<const uint8_t*>(heap::Lock(info));
    QTL_FUZZ_CHECK(header != nullptr);
    std::memcpy(&biWidth, header + 4, 4);
    std::memcpy(&biHeight, header + 8, 4);
    heap::Unlock(info);
    QTL_FUZZ_CHECK(biWidth >= 1 && biHeight >= 1);
    const uint64_t stride = (uint64_t(biWidth) + 3) / 4 * 4;
    QTL_FUZZ_CHECK(stride * uint64_t(biHeight) <= INT32_MAX);
    QTL_FUZZ_CHECK(IsUnlockedBlockOfSize(bits, uint32_t(stride * uint64_t(biHeight))));
  }

  // What the format's description gives for this data.
  const TModelPicture expected = ModelGetPicture(data, size, plan, seam);
  QTL_FUZZ_CHECK(result == expected.result);
  QTL_FUZZ_CHECK(Observed(info, bits) == expected.variables);
  QTL_FUZZ_CHECK(record.Calls() == expected.calls);
  if (result == 0) {
    const std::vector<uint8_t> infoBlock = ExpectedInfoBlock(data);
    QTL_FUZZ_CHECK(BlockHolds(info, infoBlock.data(), infoBlock.size()));
    QTL_FUZZ_CHECK(BlockHolds(bits, expected.pixels.data(), expected.pixels.size()));
    // The host's part: it frees what it received.
    heap::Free(info);
    heap::Free(bits);
  }
  QTL_FUZZ_CHECK(baseline.NewBlocks() == 0);
  QTL_FUZZ_CHECK(baseline.NewLocks() == 0);

  // The builder on its own, for what GetPicture's clean-up would hide: a lock
  // left on a block it then frees.
  TCallbackRecord builderRecord(plan);
  TBufferStream source(const_cast<uint8_t*>(data), TStreamOffset(size));
  THandleOut infoOut;
  THandleOut bitsOut;
  TOutcome built = kOk;
  {
    const TArmedSeam armed(seam);
    built = LoadQtlBitmap(source, infoOut, bitsOut, builderRecord.Function(),
                          builderRecord.UserValue());
  }
  QTL_FUZZ_CHECK(baseline.NewLocks() == 0);
  QTL_FUZZ_CHECK(ResultCodeOf(built) == result);
  QTL_FUZZ_CHECK(builderRecord.Calls() == expected.calls);
  QTL_FUZZ_CHECK(infoOut.stored == (expected.variables != TVariables::Untouched));
  QTL_FUZZ_CHECK(bitsOut.stored == (expected.variables == TVariables::BothNull ||
                                    expected.variables == TVariables::BothSet));
  for (const THandleOut* out : {&infoOut, &bitsOut}) {
    if (out->stored && heap::Flags(out->handle) != heap::kInvalidHandle) heap::Free(out->handle);
  }
  QTL_FUZZ_CHECK(baseline.NewBlocks() == 0);
  return 0;
}
