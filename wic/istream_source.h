// The byte source over a host's IStream, through which the decoder reads.
//
// It is the WIC face's adapter, not a platform stream: io/ holds the sources
// the platform offers (files, handles, memory), while this one exists only
// because WIC hands its decoders a COM stream. It neither owns nor releases
// the stream.
//
// It keeps its own position and moves the stream there before reading, so that
// it behaves like a file whatever the stream allows: a position past the end
// is taken (reads there deliver nothing), one before the start is refused.
#pragma once

#include <objidl.h>

#include <cstddef>
#include <cstdint>

#include "io/stream.h"

namespace qtl::wic {

// Moves the stream as IStream::Seek does and says where it now stands. A
// stream that answers without saying where, or names a position past
// INT64_MAX, counts as one that failed: false then.
bool SeekStream(IStream* stream, LONGLONG move, DWORD origin, int64_t& position);

class TIStreamSource final : public TStream {
 public:
  // Starts at `position`, and takes the stream to be `size` bytes long: the
  // source asks the stream neither where it stands nor how long it is, so
  // that a stream that stops saying cannot move it. A reader may read ahead
  // into `room` (of `roomSize` bytes), which the caller keeps and frees,
  // whatever unwinds.
  TIStreamSource(IStream* stream, int64_t position, int64_t size, uint8_t* room = nullptr,
                 size_t roomSize = 0);
  ~TIStreamSource() = default;

  // Asks the stream until `count` bytes have come or it delivers nothing more:
  // a stream may hand out less than was asked for and still have more.
  int32_t Read(void* buffer, int32_t count) override;
  // The decoder only reads.
  int32_t Write(const void* buffer, int32_t count) override;
  // The new position, or -1 when it would lie before the start; the
  // position is unchanged then.
  TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) override;
  // The host's stream may raise through every read: a reader reads ahead
  // only into the room lent, if any, or on its stack.
  TReadAheadRoom ReadAheadRoom() override { return {room_, roomSize_, false}; }

 private:
  // How many of `count` bytes the stream holds from the position on.
  int32_t BytesAhead(int32_t count) const;

  IStream* stream_;
  uint8_t* room_;
  size_t roomSize_;
  TStreamOffset position_;
  TStreamOffset size_;
};

}  // namespace qtl::wic
