// The byte source over a host's IStream, through which the decoder reads.
//
// It is the WIC face's adapter, not a platform stream: io/ holds the sources
// the platform offers (files, handles, memory), while this one exists only
// because WIC hands its decoders a COM stream. It neither owns nor releases
// the stream, and leaves it wherever reading took it.
#pragma once

#include <objidl.h>

#include "io/stream.h"

namespace qtl::wic {

class TIStreamSource final : public TStream {
 public:
  explicit TIStreamSource(IStream* stream) : stream_(stream) {}
  ~TIStreamSource() = default;

  // Asks the stream until `count` bytes have come or it delivers nothing more:
  // a stream may hand out less than was asked for and still have more.
  int32_t Read(void* buffer, int32_t count) override;
  // The decoder only reads.
  int32_t Write(const void* buffer, int32_t count) override;
  // The new position, or -1 when the stream cannot move there (before the
  // start, or to a position wider than a pointer); the position is unchanged then.
  TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) override;

 private:
  IStream* stream_;
};

}  // namespace qtl::wic
