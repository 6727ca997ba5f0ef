#include "io/stream.h"

#include <cstring>

namespace qtl {

namespace {

// Position arithmetic of the memory streams wraps like the 32-bit registers it
// was defined on, instead of being undefined on overflow.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// --- TStream -----------------------------------------------------------------

TOutcome TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) return kReadError;
  return kOk;
}

int32_t TStream::Size() {
  const int32_t saved = Seek(0, TSeekOrigin::Current);
  const int32_t size = Seek(0, TSeekOrigin::End);
  Seek(saved, TSeekOrigin::Beginning);
  return size;
}

// --- THandleStream and TFileStream ----------------------------------------------

int32_t THandleStream::Read(void* buffer, int32_t count) {
  return OsRead(handle_, buffer, count);
}

int32_t THandleStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  return 0;  // every source of this module is opened for reading only
}

int32_t THandleStream::Seek(int32_t offset, TSeekOrigin origin) {
  return OsSeek(handle_, offset, static_cast<int>(origin));
}

TFileStream::~TFileStream() {
  if (handle_ != kNoOsHandle) OsClose(handle_);
}

TOutcome TFileStream::Open(const char* fileName) {
  handle_ = OsOpenForReading(fileName);
  if (handle_ == kNoOsHandle) return kFOpenError;
  return kOk;
}

// --- TCustomMemoryStream and TBufferStream ---------------------------------------

void TCustomMemoryStream::SetPointer(uint8_t* memory, int32_t size) {
  memory_ = memory;
  size_ = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  if (position_ < 0 || count < 0) return 0;
  const int64_t remaining = int64_t{size_} - position_;  // negative for a negative size
  if (remaining <= 0) return 0;
  const int32_t delivered = count < remaining ? count : static_cast<int32_t>(remaining);
  if (delivered == 0) return 0;
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(delivered));
  position_ += delivered;
  return delivered;
}

int32_t TCustomMemoryStream::Seek(int32_t offset, TSeekOrigin origin) {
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

TBufferStream::TBufferStream(void* buffer, int32_t size) {
  SetPointer(static_cast<uint8_t*>(buffer), size);
}

int32_t TBufferStream::Write(const void* buffer, int32_t count) {
  if (position_ < 0 || count < 0) return 0;
  const int64_t room = int64_t{size_} - position_;
  if (room <= 0) return 0;
  const int32_t written = count < room ? count : static_cast<int32_t>(room);
  if (written == 0) return 0;
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(written));
  position_ += written;
  return written;
}

}  // namespace qtl
