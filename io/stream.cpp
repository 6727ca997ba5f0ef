/*
 * Reads bytes from operating system file handles and from memory blocks through the same Read and
 * Seek calls. ReadBuffer and Size are built on those two, so each kind of source supplies only its
 * own way of moving and copying. A handle source keeps its position in the system's file pointer,
 * except while farPosition_ stands in for it; a memory source keeps a plain number that is checked
 * against the size only when bytes are copied.
 */
#include "io/stream.h"

#include <cstdlib>
#include <cstring>

namespace qtl {

namespace {

// Position arithmetic of the memory streams wraps like the registers it runs
// on, instead of being undefined on overflow.
TStreamOffset WrappingAdd(TStreamOffset a, TStreamOffset b) {
  // The sum is taken unsigned, where wrapping is defined: INT64_MAX plus 1 becomes INT64_MIN, a
  // negative position at which BytesInside yields 0.
  return static_cast<TStreamOffset>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// How many of `count` bytes lie between `position` and `size`.
int32_t BytesInside(TStreamOffset position, TStreamOffset size, int32_t count) {
  if (position < 0 || count < 0 || size <= position) return 0;
  const TStreamOffset inside = size - position;  // both non-negative: no overflow
  // The narrowing is reached only when inside is below count, so it fits. Position 10, size 12 and
  // count 5 give 2.
  return inside < count ? static_cast<int32_t>(inside) : count;
}

}  // namespace

// --- TStream -----------------------------------------------------------------

TOutcome TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) return kReadError;
  return kOk;
}

TStreamOffset TStream::Size() {
  // A far position survives this too: the move to the end clears it, and the last Seek sets it
  // again when the system refuses it once more.
  const TStreamOffset saved = Seek(0, TSeekOrigin::Current);
  const TStreamOffset size = Seek(0, TSeekOrigin::End);
  Seek(saved, TSeekOrigin::Beginning);
  return size;
}

// --- THandleStream and TFileStream ----------------------------------------------

int32_t THandleStream::Read(void* buffer, int32_t count) {
  // The system's file pointer still stands at an earlier place, so reading through it would
  // deliver bytes from there.
  if (farPosition_ >= 0) return 0;  // past the end
  return OsRead(handle_, buffer, count);
}

int32_t THandleStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  return 0;  // every source of this module is opened for reading only
}

TStreamOffset THandleStream::Seek(TStreamOffset offset, TSeekOrigin origin) {
  TStreamOffset base = 0;
  switch (origin) {
    case TSeekOrigin::Beginning:
      break;
    case TSeekOrigin::Current:
      base = farPosition_ >= 0 ? farPosition_ : OsSeek(handle_, 0, 1);
      break;
    case TSeekOrigin::End:
      base = OsSize(handle_);
      break;
  }
  if (base < 0) return -1;
  // base >= 0: only a move forward can overflow, and it stops at the largest position.
  TStreamOffset target;
  if (__builtin_add_overflow(base, offset, &target)) target = INT64_MAX;
  if (target < 0) return -1;
  if (OsSeek(handle_, target, 0) == target) {
    farPosition_ = -1;
    return target;
  }
  // A refused target inside the file is a real failure, but one at or past the end can be
  // remembered instead. With size 100, a refused 50 returns -1 and a refused 100 becomes
  // farPosition_.
  const TStreamOffset size = OsSize(handle_);
  if (size < 0 || target < size) return -1;
  farPosition_ = target;  // the file pointer stays where it was
  return target;
}

TFileStream::~TFileStream() {
  Close();
}

TStream::TReadAheadRoom TFileStream::ReadAheadRoom() {
  // One block serves every later request; after a failed allocation the next request tries again.
  if (room_ == nullptr) room_ = static_cast<uint8_t*>(std::malloc(kReadAheadSize));
  return {room_, room_ != nullptr ? kReadAheadSize : 0, false};
}

void TFileStream::Close() {
  if (handle_ != kNoOsHandle) OsClose(handle_);
  // Resetting the handle and room_ lets the destructor run after an explicit Close without
  // releasing either twice.
  handle_ = kNoOsHandle;
  farPosition_ = -1;
  std::free(room_);
  room_ = nullptr;
}

TOutcome TFileStream::Open(const char* fileName) {
  handle_ = OsOpenForReading(fileName);
  if (handle_ == kNoOsHandle) return kFOpenError;
  return kOk;
}

#if defined(_WIN32)
TOutcome TFileStream::Open(const wchar_t* fileName) {
  handle_ = OsOpenForReading(fileName);
  if (handle_ == kNoOsHandle) return kFOpenError;
  return kOk;
}
#endif

// --- TCustomMemoryStream and TBufferStream ---------------------------------------

void TCustomMemoryStream::SetPointer(uint8_t* memory, TStreamOffset size) {
  memory_ = memory;
  size_ = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  const int32_t delivered = BytesInside(position_, size_, count);
  if (delivered == 0) return 0;
  std::memcpy(buffer, memory_ + static_cast<size_t>(position_), static_cast<size_t>(delivered));
  position_ += delivered;
  return delivered;
}

TStreamOffset TCustomMemoryStream::Seek(TStreamOffset offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::Beginning:
      position_ = offset;
      break;
    case TSeekOrigin::Current:
      position_ = WrappingAdd(position_, offset);
      break;
    case TSeekOrigin::End:
      position_ = WrappingAdd(size_, offset);
      break;
  }
  return position_;
}

TBufferStream::TBufferStream(void* buffer, TStreamOffset size) {
  SetPointer(static_cast<uint8_t*>(buffer), size);
}

int32_t TBufferStream::Write(const void* buffer, int32_t count) {
  // A write across the end is cut short: size 8, position 6 and count 4 copy 2 bytes.
  const int32_t written = BytesInside(position_, size_, count);
  if (written == 0) return 0;
  std::memcpy(memory_ + static_cast<size_t>(position_), buffer, static_cast<size_t>(written));
  position_ += written;
  return written;
}

}  // namespace qtl
