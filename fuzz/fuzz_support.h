// What the fuzz targets share: the check that turns a broken rule into a
// crash libFuzzer keeps, the heap accounting every target verifies after each
// input, the failure seams an input may arm, and field access that reads
// missing bytes as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/local_heap.h"
#include "io/native_heap.h"

namespace qtl::fuzz {

[[noreturn]] inline void Fail(const char* rule, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, rule);
  std::fflush(stderr);
  __builtin_trap();
}

// A rule that must hold for every input.
#define QTL_FUZZ_CHECK(rule)                                   \
  do {                                                         \
    if (!(rule)) ::qtl::fuzz::Fail(#rule, __FILE__, __LINE__); \
  } while (0)

// The 32-bit little-endian field at `offset`; bytes past `size` read as zero.
inline uint32_t FieldLE32(const uint8_t* data, size_t size, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (offset + i < size) value |= uint32_t{data[offset + i]} << (8 * i);
  }
  return value;
}
inline int32_t SignedFieldLE32(const uint8_t* data, size_t size, size_t offset) {
  return static_cast<int32_t>(FieldLE32(data, size, offset));
}

// The heap as an input found it: after the input no block this input
// allocated may be alive and no lock may be held.
class THeapBaseline {
 public:
  THeapBaseline() : blocks_(heap::LiveBlocks()), locks_(heap::HeldLocks()) {}
  int64_t NewBlocks() const { return heap::LiveBlocks() - blocks_; }
  int64_t NewLocks() const { return heap::HeldLocks() - locks_; }

 private:
  int64_t blocks_;
  int64_t locks_;
};

// A local-heap failure an input may ask for. The seams are disarmed again when
// the object goes, whether or not they fired.
enum class TSeam : uint8_t { None, FirstAllocation, SecondAllocation, FirstLock, SecondLock };

class TArmedSeam {
 public:
  explicit TArmedSeam(TSeam seam) : seam_(seam) {
    switch (seam) {
      case TSeam::None:
        break;
      case TSeam::FirstAllocation:
        heap::FailNthAllocation(1);
        break;
      case TSeam::SecondAllocation:
        heap::FailNthAllocation(2);
        break;
      case TSeam::FirstLock:
        heap::FailNthLock(1);
        break;
      case TSeam::SecondLock:
        heap::FailNthLock(2);
        break;
    }
  }
  ~TArmedSeam() { Disarm(); }
  TArmedSeam(const TArmedSeam&) = delete;
  TArmedSeam& operator=(const TArmedSeam&) = delete;

  void Disarm() {
    heap::FailNthAllocation(0);
    heap::FailNthLock(0);
  }
  TSeam Seam() const { return seam_; }

 private:
  TSeam seam_;
};

// Whether `block` is a live, unlocked block of exactly `size` bytes.
inline bool IsUnlockedBlockOfSize(THLocal block, uint32_t size) {
  const uint32_t flags = heap::Flags(block);
  return flags != heap::kInvalidHandle && (flags & heap::kLockCountMask) == 0 &&
         heap::Size(block) == size;
}

}  // namespace qtl::fuzz
