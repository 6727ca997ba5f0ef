// Reads a byte source ahead in blocks, so that a decoder can look at a few
// bytes at a time without a virtual call and a system call per byte.
//
// Only the bytes the decoder takes are consumed from its point of view; the
// source itself is read further ahead, so it must be released (or no longer
// read by anyone else) once decoding ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "io/stream.h"

namespace qtl {

class TReadAhead {
 public:
  static constexpr uint32_t kCapacity = 32 * 1024;

  // The buffer is left unfilled: only the bytes below end_ are ever read.
  // cppcheck-suppress uninitMemberVar
  explicit TReadAhead(TStream& source) : source_(source) {}
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Makes at least `n` bytes (n <= kCapacity) available at Cursor(); false
  // when the source ends first.
  bool Ensure(uint32_t n) { return Available() >= n || Refill(n); }

  const uint8_t* Cursor() const { return buffer_ + cursor_; }
  uint32_t Available() const { return end_ - cursor_; }
  // Consumes `n` of the available bytes.
  void Skip(uint32_t n) { cursor_ += n; }

 private:
  bool Refill(uint32_t n) {
    const uint32_t kept = Available();
    std::memmove(buffer_, buffer_ + cursor_, kept);
    cursor_ = 0;
    end_ = kept;
    while (end_ < n) {
      const int32_t delivered =
          source_.Read(buffer_ + end_, static_cast<int32_t>(kCapacity - end_));
      if (delivered <= 0) return false;
      end_ += static_cast<uint32_t>(delivered);
    }
    return true;
  }

  TStream& source_;
  uint32_t cursor_ = 0;  // Invariant: cursor_ <= end_ <= kCapacity.
  uint32_t end_ = 0;
  uint8_t buffer_[kCapacity];
};

}  // namespace qtl
