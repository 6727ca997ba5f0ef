// Reads a byte source ahead, so that a decoder can look at a few bytes at a
// time without a virtual call and a system call per byte.
//
// A memory view is looked at in place; any other source is read in blocks
// into a buffer. Either way the source's own position is left wherever the
// reading ahead took it, so the source must be released (or no longer read by
// anyone else) once decoding ends.
//
// The buffer: an exported call must stay within 16 KiB of stack in all (hosts
// call from threads they create with small stacks), so the one on the stack
// holds 12 KiB. Reading 64 KiB at a time saves a tenth of a raw decode's
// time under Wine, so a decoder that calls no one back asks for a heap buffer
// of that size, and falls back to the stack's when there is no memory for it.
// The heap buffer is taken only where nothing of the host's runs while it is
// held, so that no exception of the host's can unwind past it and leave it
// allocated: not with a callback, and not over a source whose reads run the
// host's code. Such a source may lend memory of its owner's instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/stream.h"

namespace qtl {

class TReadAhead {
 public:
  static constexpr size_t kStackCapacity = 12 * 1024;
  static constexpr size_t kHeapCapacity = 64 * 1024;

  enum class TBuffer { Stack, HeapIfPossible };

  // The buffer is left unfilled: only the bytes below end_ are ever read.
  // cppcheck-suppress uninitMemberVar
  TReadAhead(TStream& source, TBuffer buffer)
      : source_(source), buffer_(stackBuffer_), begin_(buffer_), end_(buffer_) {
    if (const auto* view = source.AsMemoryView()) {
      // The whole rest of the view is at hand at once; there is nothing to refill.
      const TStreamOffset position = source.Position();
      const TStreamOffset size = source.Size();
      direct_ = true;
      if (position >= 0 && position < size) {
        begin_ = view->Memory() + position;
        end_ = view->Memory() + size;
      }
    } else if (const TStream::TReadAheadRoom room = source.ReadAheadRoom();
               room.memory != nullptr && room.size >= kStackCapacity) {
      // Its owner frees it. Used up to the heap buffer's size, so that a
      // read's count always fits its int32_t.
      buffer_ = room.memory;
      begin_ = end_ = room.memory;
      capacity_ = room.size < kHeapCapacity ? room.size : kHeapCapacity;
      lent_ = true;
    } else if (buffer == TBuffer::HeapIfPossible && room.heapAllowed) {
      if (auto* heap = static_cast<uint8_t*>(std::malloc(kHeapCapacity))) {
        buffer_ = heap;
        begin_ = end_ = heap;
        capacity_ = kHeapCapacity;
      }
    }
  }
  ~TReadAhead() {
    if (buffer_ != stackBuffer_ && !lent_) std::free(buffer_);
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The bytes at hand: [Begin(), End()).
  const uint8_t* Begin() const { return begin_; }
  const uint8_t* End() const { return end_; }

  // Keeps the bytes at hand from `from` on and reads more until at least `n`
  // (n <= kStackCapacity) are at hand; false when the source ends first.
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
  bool lent_ = false;  // the buffer is the source's owner's
  size_t capacity_ = kStackCapacity;
  uint8_t stackBuffer_[kStackCapacity];
  uint8_t* buffer_;
  const uint8_t* begin_;  // Invariant: begin_ <= end_.
  const uint8_t* end_;
};

}  // namespace qtl
