// Helpers shared by the native test suites.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/local_heap.h"
#include "io/native_heap.h"
#include "io/stream.h"
#include "tests/common/trickle_stream.h"

namespace qtl::testing {

// A file in the temporary folder (or in `folder`) that is removed again at
// the end of the test.
class TTempFile {
 public:
  explicit TTempFile(const std::vector<uint8_t>& bytes, const std::string& folder = "/tmp") {
    std::string pattern = folder + "/qtlimp-test-XXXXXX";
    char* name = pattern.data();
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    close(fd);
  }
  ~TTempFile() { std::remove(path_.c_str()); }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Checks that a test leaves no block alive and no lock held, and disarms the
// failure seams afterwards.
class THeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocksBefore_ = heap::LiveBlocks();
    locksBefore_ = heap::HeldLocks();
  }
  void TearDown() override {
    heap::FailNthAllocation(0);
    heap::FailNthLock(0);
    EXPECT_EQ(heap::LiveBlocks(), blocksBefore_) << "a block was left alive";
    EXPECT_EQ(heap::HeldLocks(), locksBefore_) << "a lock was left held";
  }
  // Blocks allocated by this test and not freed yet.
  int64_t NewBlocks() const { return heap::LiveBlocks() - blocksBefore_; }
  int64_t NewLocks() const { return heap::HeldLocks() - locksBefore_; }

 private:
  int64_t blocksBefore_ = 0;
  int64_t locksBefore_ = 0;
};

// The bytes of a block, read through a lock.
inline std::vector<uint8_t> BlockBytes(THLocal block) {
  const uint32_t size = heap::Size(block);
  std::vector<uint8_t> bytes(size);
  if (size == 0) return bytes;
  const auto* p = static_cast<const uint8_t*>(heap::Lock(block));
  if (p != nullptr) std::copy(p, p + size, bytes.begin());
  heap::Unlock(block);
  return bytes;
}

}  // namespace qtl::testing
