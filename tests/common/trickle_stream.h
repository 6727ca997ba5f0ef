// A byte source for tests and fuzz targets that reads like a slow device.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "io/stream.h"

namespace qtl::testing {

// A memory source that delivers at most `chunk` bytes per Read, as a pipe or a
// slow device may; and that can make every Read from the k-th on deliver nothing.
class TTrickleStream final : public TStream {
 public:
  TTrickleStream(std::vector<uint8_t> bytes, int32_t chunk, int failFromRead = 0)
      : bytes_(std::move(bytes)),
        view_(bytes_.data(), TStreamOffset(bytes_.size())),
        chunk_(chunk),
        failFromRead_(failFromRead) {}

  int32_t Read(void* buffer, int32_t count) override {
    ++reads_;
    if (failFromRead_ > 0 && reads_ >= failFromRead_) return 0;
    return view_.Read(buffer, count < chunk_ ? count : chunk_);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) override {
    return view_.Seek(offset, origin);
  }
  int Reads() const { return reads_; }

 private:
  std::vector<uint8_t> bytes_;
  TBufferStream view_;
  int32_t chunk_;
  int failFromRead_;
  int reads_ = 0;
};

}  // namespace qtl::testing
