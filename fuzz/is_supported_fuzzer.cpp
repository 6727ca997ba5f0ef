// IsSupported, both ways a host calls it: with a buffer holding the start of
// the file (the input, zero-padded to the three bytes the probe takes), and
// with an open file handle positioned at the start of the same bytes.
//
// After every input: the answer is 1 exactly when the first three bytes are
// "QTL" (with the handle: when three bytes could be read at all), the handle
// stays open and is advanced by the bytes read, and nothing is allocated.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "plugin/susie.h"

namespace {

// One memory-backed file for all inputs, rewritten for each.
int Descriptor() {
  static const int fd = memfd_create("qtlimp-probe", MFD_CLOEXEC);
  QTL_FUZZ_CHECK(fd >= 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtl::fuzz;
  const THeapBaseline baseline;
  const bool magic = size >= 3 && std::memcmp(data, "QTL", 3) == 0;

  // The buffer: exactly as long as the input, but never shorter than three
  // bytes, so that a probe reading a fourth byte is caught.
  const size_t length = size < 3 ? 3 : size;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]());
  if (size > 0) std::memcpy(buffer.get(), data, size);
  const auto address = reinterpret_cast<uintptr_t>(buffer.get());
  QTL_FUZZ_CHECK((address >> 16) != 0);  // taken as an address, not as a handle
  QTL_FUZZ_CHECK(IsSupported("picture.qtl", address) == (magic ? 1 : 0));

  // The handle.
  const int fd = Descriptor();
  QTL_FUZZ_CHECK(ftruncate(fd, 0) == 0);
  QTL_FUZZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
  QTL_FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  QTL_FUZZ_CHECK((uintptr_t(fd) >> 16) == 0);
  QTL_FUZZ_CHECK(IsSupported(nullptr, uintptr_t(fd)) == (magic ? 1 : 0));
  QTL_FUZZ_CHECK(fcntl(fd, F_GETFD) != -1);  // still open
  QTL_FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == off_t(size < 3 ? size : 3));

  QTL_FUZZ_CHECK(baseline.NewBlocks() == 0);
  QTL_FUZZ_CHECK(baseline.NewLocks() == 0);
  return 0;
}
