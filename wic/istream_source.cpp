#include "wic/istream_source.h"

#include <cstdint>

namespace qtl::wic {

int32_t TIStreamSource::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* bytes = static_cast<BYTE*>(buffer);
  int32_t delivered = 0;
  while (delivered < count) {
    ULONG got = 0;
    const HRESULT hr =
        stream_->Read(bytes + delivered, static_cast<ULONG>(count - delivered), &got);
    // A stream that claims more than was asked for is not believed.
    if (FAILED(hr) || got == 0 || got > static_cast<ULONG>(count - delivered)) break;
    delivered += static_cast<int32_t>(got);
  }
  return delivered;
}

int32_t TIStreamSource::Write(const void* /*buffer*/, int32_t /*count*/) {
  return 0;
}

TStreamOffset TIStreamSource::Seek(TStreamOffset offset, TSeekOrigin origin) {
  LARGE_INTEGER distance;
  ULARGE_INTEGER before, after;
  distance.QuadPart = 0;
  if (FAILED(stream_->Seek(distance, STREAM_SEEK_CUR, &before))) return -1;
  distance.QuadPart = offset;
  // STREAM_SEEK_SET, _CUR and _END have the values of TSeekOrigin's three.
  if (FAILED(stream_->Seek(distance, static_cast<DWORD>(origin), &after))) return -1;
  if (after.QuadPart > static_cast<ULONGLONG>(INTPTR_MAX)) {
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(before.QuadPart);
    stream_->Seek(back, STREAM_SEEK_SET, nullptr);  // a position this build cannot hold
    return -1;
  }
  return static_cast<TStreamOffset>(after.QuadPart);
}

}  // namespace qtl::wic
