#include "wic/istream_source.h"

#include <cstdint>

namespace qtl::wic {

bool SeekStream(IStream* stream, LONGLONG move, DWORD origin, int64_t& position) {
  LARGE_INTEGER distance;
  distance.QuadPart = move;
  // No stream can stand here: it stays so unless the stream writes where it is.
  ULARGE_INTEGER at;
  at.QuadPart = ~ULONGLONG{0};
  if (FAILED(stream->Seek(distance, origin, &at)) ||
      at.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) {
    return false;
  }
  position = static_cast<int64_t>(at.QuadPart);
  return true;
}

TIStreamSource::TIStreamSource(IStream* stream, int64_t position, int64_t size, uint8_t* room,
                               size_t roomSize)
    : stream_(stream), room_(room), roomSize_(roomSize), position_(position), size_(size) {}

int32_t TIStreamSource::BytesAhead(int32_t count) const {
  if (size_ <= position_) return 0;
  const int64_t ahead = size_ - position_;
  return ahead < count ? static_cast<int32_t>(ahead) : count;
}

int32_t TIStreamSource::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* bytes = static_cast<BYTE*>(buffer);
  // A large read goes into the fresh pages of the decoder's new block, and a
  // file stream reads with ReadFile, inside which a page's first touch costs
  // far more than outside it (under Wine, three times as much). So each page
  // that the stream can fill gets one write access first that leaves its
  // byte as it is; pages past the stream's end stay untouched (a short file
  // that claims a huge picture commits no more than it holds).
  if (count >= 256 * 1024) {
    const int32_t fillable = BytesAhead(count);
    for (int32_t i = 0; i < fillable; i += 4096) {
      __atomic_fetch_or(bytes + i, 0, __ATOMIC_RELAXED);
    }
  }
  LARGE_INTEGER at;
  at.QuadPart = position_;
  if (FAILED(stream_->Seek(at, STREAM_SEEK_SET, nullptr))) return 0;  // past what it holds
  int32_t delivered = 0;
  while (delivered < count) {
    const auto wanted = static_cast<ULONG>(count - delivered);
    ULONG got = 0;
    const HRESULT hr = stream_->Read(bytes + delivered, wanted, &got);
    // A stream that claims more than was asked for is not believed.
    if (FAILED(hr) || got == 0 || got > wanted) break;
    delivered += static_cast<int32_t>(got);
  }
  // Cannot pass INT64_MAX in practice; a stream that claims so ends here.
  if (__builtin_add_overflow(position_, TStreamOffset{delivered}, &position_)) {
    position_ = INT64_MAX;
  }
  return delivered;
}

int32_t TIStreamSource::Write(const void* /*buffer*/, int32_t /*count*/) {
  return 0;
}

TStreamOffset TIStreamSource::Seek(TStreamOffset offset, TSeekOrigin origin) {
  TStreamOffset base = 0;
  switch (origin) {
    case TSeekOrigin::Beginning:
      break;
    case TSeekOrigin::Current:
      base = position_;
      break;
    case TSeekOrigin::End:
      base = size_;
      break;
  }
  // base >= 0: only a move forward can overflow, and it stops at the largest position.
  TStreamOffset target;
  if (__builtin_add_overflow(base, offset, &target)) target = INT64_MAX;
  if (target < 0) return -1;
  position_ = target;
  return target;
}

}  // namespace qtl::wic
