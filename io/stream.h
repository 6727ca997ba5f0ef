// Byte sources: every byte the plug-in reads comes through a TStream.
//
//   TStream                  Read, Write, Seek, SetSize; ReadBuffer, Position, Size
//   +- THandleStream         an open file handle of the host, never owned
//   |  +- TFileStream        a file opened by name, read-only, no sharing
//   +- TCustomMemoryStream   a block of memory
//      +- TBufferStream      the read view over the host's memory block
//
// Positions and sizes are signed 64-bit byte offsets in every build, so that a
// picture inside a file of any size reads as it does in a small one, and a
// move forward is never lost to the width of a 32-bit module. Sources live on
// the stack of the exported call that uses them; none is ever allocated on
// the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/os_file.h"
#include "io/outcome.h"

namespace qtl {

class TCustomMemoryStream;

enum class TSeekOrigin : uint16_t { Beginning = 0, Current = 1, End = 2 };

using TStreamOffset = int64_t;

// How much a reader that reads ahead takes from a source at a time.
inline constexpr size_t kReadAheadSize = 64 * 1024;

class TStream {
 public:
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Delivers up to `count` bytes and advances by the number delivered. Never
  // fails: a short source, a failed device read or a position outside the data
  // deliver fewer bytes, possibly none.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Returns the new position, or -1 when the source cannot move there.
  virtual TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) = 0;
  virtual void SetSize(TStreamOffset /*newSize*/) {}
  // The source as a block of memory that can be read in place, or null. (A
  // virtual call rather than a dynamic_cast: not every target has RTTI.)
  virtual const TCustomMemoryStream* AsMemoryView() const { return nullptr; }
  // Where a reader that reads ahead may put the bytes: memory that the
  // source or its owner lends (and frees, whatever unwinds), or none, and then
  // whether the reader may take a buffer of its own from the heap. A source
  // whose reads run a host's code, which may raise an exception past the
  // reader, allows no heap buffer of the reader's own.
  struct TReadAheadRoom {
    uint8_t* memory = nullptr;
    size_t size = 0;
    bool heapAllowed = true;
  };
  virtual TReadAheadRoom ReadAheadRoom() { return {}; }

  // Read, raising EReadError when fewer than `count` bytes arrive. The bytes
  // that did arrive stay in the buffer and the position stays advanced by them.
  TOutcome ReadBuffer(void* buffer, int32_t count);

  TStreamOffset Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(TStreamOffset position) { Seek(position, TSeekOrigin::Beginning); }
  TStreamOffset Size();

 protected:
  TStream() = default;
  ~TStream() = default;  // sources are never deleted through a base pointer
};

// A file handle of the host. Reading moves the handle's own file pointer;
// releasing the source neither closes the handle nor restores its position.
//
// A move to a position before the start fails and leaves the position where
// it was. A move forward never fails: where the system refuses a position at
// or past the end of the file (one beyond the largest offset its file system
// takes), the source stands there all the same, and reads there deliver
// nothing, as anywhere past the end.
class THandleStream : public TStream {
 public:
  explicit THandleStream(TOsHandle handle) : handle_(handle) {}
  ~THandleStream() = default;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) override;

 protected:
  TOsHandle handle_;
  // The position past the end that the system would not take, or -1 when
  // the handle's own file pointer is the position.
  TStreamOffset farPosition_ = -1;
};

// A file opened by name for reading, granting no sharing to other opens
// (mode 0). Releasing it closes the file and frees the room it lent for
// reading ahead: a file source lives in the frame of the exported call, whose
// clean-up closes it also when a host's exception passes.
class TFileStream final : public THandleStream {
 public:
  TFileStream() : THandleStream(kNoOsHandle) {}
  ~TFileStream();

  // kReadAheadSize bytes of the heap, taken at the first asking (none when
  // there is no memory for them); the reader may take no heap of its own.
  TReadAheadRoom ReadAheadRoom() override;

  // Opens `fileName` (an 8-bit name in the system code page); raises
  // EFOpenError when the file cannot be opened.
  TOutcome Open(const char* fileName);
#if defined(_WIN32)
  // The same for a UTF-16 name.
  TOutcome Open(const wchar_t* fileName);
#endif
  // Closes the file now and frees the room; the source then delivers
  // nothing. Safe to repeat.
  void Close();

 private:
  uint8_t* room_ = nullptr;
};

// A block of memory. The position is never clamped: it may lie before the
// start or past the end, and reads there deliver nothing.
class TCustomMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) override;
  const TCustomMemoryStream* AsMemoryView() const override { return this; }

  const uint8_t* Memory() const { return memory_; }

 protected:
  TCustomMemoryStream() = default;
  ~TCustomMemoryStream() = default;
  void SetPointer(uint8_t* memory, TStreamOffset size);

  uint8_t* memory_ = nullptr;
  TStreamOffset size_ = 0;
  TStreamOffset position_ = 0;
};

// The view over a caller's memory block. The block is neither copied nor freed,
// and must stay valid while the view exists.
class TBufferStream final : public TCustomMemoryStream {
 public:
  TBufferStream(void* buffer, TStreamOffset size);
  ~TBufferStream() = default;

  // Copies into the block at the position, never past its end. The plug-in
  // itself never writes through a view.
  int32_t Write(const void* buffer, int32_t count) override;
};

}  // namespace qtl
