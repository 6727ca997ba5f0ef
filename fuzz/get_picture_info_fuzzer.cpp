// GetPictureInfo from memory (flag 1): the input is the data, its last byte
// also chooses the lead bytes of the system code page and an optional
// local-heap failure.
//
// After every input: the result is 0, or 8 when the text block could not be
// had; the record holds the header's fields read with missing bytes as zero;
// the text block holds exactly the comment text the header gives; after a
// failure hInfo is null and nothing is left alive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "format/qtl_records.h"
#include "fuzz/fuzz_support.h"
#include "io/code_page.h"
#include "io/local_heap.h"
#include "io/native_code_page.h"
#include "plugin/susie.h"

namespace qtl::fuzz {
namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The comment text of a 160-byte header, step by step as documented.
std::string ModelCommentText(const uint8_t (&header)[160], const TLeadBytes& leadBytes) {
  // Bytes 0..127 up to the first NUL; of them, offsets 3..126.
  size_t end = 0;
  while (end < 128 && header[end] != 0) ++end;
  if (end <= 3) return {};
  std::string text(reinterpret_cast<const char*>(header) + 3, std::min<size_t>(end, 127) - 3);
  // Trimmed of bytes 0x20 and below at both ends.
  auto blank = [](char c) { return static_cast<uint8_t>(c) <= 0x20; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  text.erase(0, first);
  // Every line break CR LF; a lead byte takes the byte after it along.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (leadBytes.IsLead(static_cast<uint8_t>(c)) && i + 1 < text.size()) {
      out += c;
      out += text[++i];
    } else if (c == kCR || c == kLF) {
      out += kCR;
      out += kLF;
      if (c == kCR && i + 1 < text.size() && text[i + 1] == kLF) ++i;
    } else {
      out += c;
    }
  }
  return out;
}

TSeam SeamOf(uint8_t bits) {
  switch (bits & 3) {
    case 2:
      return TSeam::FirstAllocation;
    case 3:
      return TSeam::FirstLock;
    default:
      return TSeam::None;
  }
}

}  // namespace
}  // namespace qtl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtl;
  using namespace qtl::fuzz;

  const uint8_t options = size > 0 ? data[size - 1] : 0;
  const TSeam seam = SeamOf(options);
  const TLeadBytes leadBytes = (options & 4) != 0 ? CodePage932LeadBytes() : TLeadBytes();
  SetSystemLeadBytesForTesting(leadBytes);

  const THeapBaseline baseline;
  PictureInfo info;
  std::memset(&info, 0xCC, sizeof info);
  int result;
  {
    const TArmedSeam armed(seam);
    result =
        GetPictureInfo(reinterpret_cast<const char*>(data), TLongPtr(size), kSourceMemory, &info);
  }

  uint8_t header[160] = {};
  std::memcpy(header, data, std::min<size_t>(size, sizeof header));
  const std::string text = ModelCommentText(header, leadBytes);
  // Only a text block that cannot be allocated, or one with bytes to copy that
  // cannot be locked, fails.
  const bool blockFails =
      seam == TSeam::FirstAllocation || (seam == TSeam::FirstLock && !text.empty());

  QTL_FUZZ_CHECK(result == 0 || result == 8);
  QTL_FUZZ_CHECK((result == 8) == blockFails);
  QTL_FUZZ_CHECK(baseline.NewLocks() == 0);
  if (result != 0) {
    QTL_FUZZ_CHECK(info.hInfo == nullptr);
    QTL_FUZZ_CHECK(baseline.NewBlocks() == 0);
    return 0;
  }

  // The record: zero but for the three fields, padding included.
  PictureInfo expected;
  std::memset(&expected, 0, sizeof expected);
  expected.width = SignedFieldLE32(header, sizeof header, 136);
  expected.height = SignedFieldLE32(header, sizeof header, 140);
  expected.colorDepth = SignedFieldLE32(header, sizeof header, 144) > 1 ? 24 : 8;
  QTL_FUZZ_CHECK(std::memcmp(&info, &expected, offsetof(PictureInfo, hInfo)) == 0);

  // The text block: exactly the text, no NUL, unlocked; the host frees it.
  QTL_FUZZ_CHECK(baseline.NewBlocks() == 1);
  QTL_FUZZ_CHECK(IsUnlockedBlockOfSize(info.hInfo, uint32_t(text.size())));
  if (!text.empty()) {
    const void* address = heap::Lock(info.hInfo);
    QTL_FUZZ_CHECK(address != nullptr);
    QTL_FUZZ_CHECK(std::memcmp(address, text.data(), text.size()) == 0);
    heap::Unlock(info.hInfo);
  }
  heap::Free(info.hInfo);
  QTL_FUZZ_CHECK(baseline.NewBlocks() == 0);
  QTL_FUZZ_CHECK(baseline.NewLocks() == 0);
  return 0;
}
