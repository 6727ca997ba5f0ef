// Reads a byte source ahead, so that a decoder can look at a few bytes at a
// time without a virtual call and a system call per byte.
//
// A memory view is looked at in place; any other source is read in blocks
// into a buffer. Either way the source's own position is left wherever the
// reading ahead took it, so the source must be released (or no longer read by
// anyone else) once decoding ends.
//
// The buffer is never on the stack: an exported call keeps within 4 KiB of
// it in all, so that a host's progress callback has the rest of a small
// thread's stack. A file source lends a block of its own, which the exported
// call's clean-up frees, whatever unwinds. A source that lends none may let
// the reader take kReadAheadSize bytes of the heap, but only where nothing
// of the host's runs while they are held, so that no exception of the host's
// can unwind past them and leave them allocated: not with a callback, and
// not over a source whose reads run the host's code. Where there is neither,
// or no memory, the source is read a few hundred bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/stream.h"

namespace qtl {

class TReadAhead {
 public:
  // The buffer of the last resort, in the object itself.
  static constexpr size_t kFallbackCapacity = 256;

  enum class THeap { Forbidden, IfAllowed };

  // The buffer is left unfilled: only the bytes below end_ are ever read.
  // cppcheck-suppress uninitMemberVar
  TReadAhead(TStream& source, THeap heap)
      : source_(source), buffer_(fallback_), begin_(buffer_), end_(buffer_) {
    if (const auto* view = source.AsMemoryView()) {
      // The whole rest of the view is at hand at once; there is nothing to refill.
      const TStreamOffset position = source.Position();
      const TStreamOffset size = source.Size();
      direct_ = true;
      if (position >= 0 && position < size) {
        begin_ = view->Memory() + static_cast<size_t>(position);
        end_ = view->Memory() + static_cast<size_t>(size);
      }
    } else if (const TStream::TReadAheadRoom room = source.ReadAheadRoom();
               room.memory != nullptr && room.size > kFallbackCapacity) {
      // Its lender frees it. Used up to kReadAheadSize, so that a read's
      // count always fits its int32_t.
      buffer_ = room.memory;
      begin_ = end_ = room.memory;
      capacity_ = room.size < kReadAheadSize ? room.size : kReadAheadSize;
      lent_ = true;
    } else if (heap == THeap::IfAllowed && room.heapAllowed) {
      if (auto* own = static_cast<uint8_t*>(std::malloc(kReadAheadSize))) {
        buffer_ = own;
        begin_ = end_ = own;
        capacity_ = kReadAheadSize;
      }
    }
  }
  ~TReadAhead() {
    if (buffer_ != fallback_ && !lent_) std::free(buffer_);
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The bytes at hand: [Begin(), End()).
  const uint8_t* Begin() const { return begin_; }
  const uint8_t* End() const { return end_; }

  // Keeps the bytes at hand from `from` on and reads more until at least `n`
  // (n <= kFallbackCapacity) are at hand; false when the source ends first.
  // Begin() and End() change.
  bool Refill(const uint8_t* from, size_t n) {
    if (direct_) return false;
    auto filled = static_cast<size_t>(end_ - from);  // the bytes kept
    std::memmove(buffer_, from, filled);
    begin_ = buffer_;
    while (filled < n) {
      const int32_t delivered =
          source_.Read(buffer_ + filled, static_cast<int32_t>(capacity_ - filled));
      if (delivered <= 0) break;
      filled += static_cast<size_t>(delivered);
    }
    end_ = buffer_ + filled;
    if (filled < n) return false;
    return true;
  }

 private:
  TStream& source_;
  bool direct_ = false;
  bool lent_ = false;  // the buffer is the source's, or its owner's
  size_t capacity_ = kFallbackCapacity;
  uint8_t fallback_[kFallbackCapacity];
  uint8_t* buffer_;
  const uint8_t* begin_;  // Invariant: begin_ <= end_.
  const uint8_t* end_;
};

}  // namespace qtl
