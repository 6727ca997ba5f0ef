// GetPicture and GetPictureInfo written plainly after the format's
// description, for a memory block and for a file at an offset: what every
// source, every width and every build must answer for the same bytes. It
// shares no code with the plug-in, so that a fault of the plug-in's cannot
// hide in it.
//
// How the two kinds of source differ: a file's position never goes before its
// start (such a seek fails and the position stays), while a memory block's
// may, and reads there deliver nothing. Either moves forward as far as it is
// asked, and reads past the end deliver nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qtl::testing {

enum class TModelSource { Memory, File };

struct TModelPicture {
  int result = 0;
  std::vector<uint8_t> pixels;  // what a result of 0 hands over
  bool headRead = false;        // the file header and palette passed their tests
};

struct TModelInfo {
  int32_t width = 0;
  int32_t height = 0;
};

class TModelReader {
 public:
  // `bytes` is the memory block, or the whole file with the QTL data at
  // `start`; a memory block always starts at 0.
  TModelReader(const std::vector<uint8_t>& bytes, int64_t start, TModelSource kind)
      : bytes_(bytes), kind_(kind) {
    if (kind == TModelSource::File && start >= 0) position_ = start;
  }

  int64_t Left() const { return Size() - position_; }
  // Up to `n` bytes into `out`; how many came.
  int64_t Read(uint8_t* out, int64_t n) {
    if (position_ < 0 || position_ >= Size()) return 0;
    const int64_t got = std::min(n, Size() - position_);
    for (int64_t i = 0; i < got; ++i) out[i] = bytes_[static_cast<size_t>(position_ + i)];
    position_ += got;
    return got;
  }
  void Skip(int64_t distance) {
    const int64_t target = position_ + distance;
    if (kind_ == TModelSource::File && target < 0) return;
    position_ = target;
  }

 private:
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }

  const std::vector<uint8_t>& bytes_;
  TModelSource kind_;
  int64_t position_ = 0;
};

inline int32_t ModelLE32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

inline TModelInfo ModelGetPictureInfo(const std::vector<uint8_t>& bytes, int64_t start,
                                      TModelSource kind) {
  TModelReader reader(bytes, start, kind);
  uint8_t header[160] = {};  // what the source does not deliver reads as zero
  reader.Read(header, sizeof header);
  return {ModelLE32(header + 136), ModelLE32(header + 140)};
}

inline TModelPicture ModelGetPicture(const std::vector<uint8_t>& bytes, int64_t start,
                                     TModelSource kind) {
  TModelReader reader(bytes, start, kind);
  if (reader.Left() < 1184) return {3, {}};
  uint8_t header[160] = {};
  reader.Read(header, sizeof header);
  const int32_t width = ModelLE32(header + 136);
  const int32_t height = ModelLE32(header + 140);
  if (width < 1 || height < 1 || ModelLE32(header + 144) < 1) return {3, {}};
  if (header[0] != 'Q' || header[1] != 'T' || header[2] != 'L') return {3, {}};
  const uint64_t stride = (uint64_t(width) + 3) / 4 * 4;
  if (stride * uint64_t(height) > 0x7FFFFFFF) return {3, {}};
  const auto count = static_cast<size_t>(stride * uint64_t(height));

  uint8_t skipped[1024] = {};
  reader.Read(skipped, sizeof skipped);  // the palette, there by the size test
  uint8_t block[128] = {};
  if (reader.Read(block, sizeof block) < 128) return {6, {}, true};
  // HeaderSize - 128, formed in 32 bits.
  reader.Skip(static_cast<int32_t>(static_cast<uint32_t>(ModelLE32(block)) - 128u));
  const int32_t dataSize = ModelLE32(block + 24);
  if (dataSize < 0 || uint64_t(dataSize) > count) return {3, {}, true};

  std::vector<uint8_t> pixels;
  if ((ModelLE32(block + 4) & 0x20) == 0) {
    pixels.resize(count);
    if (reader.Read(pixels.data(), int64_t(count)) < int64_t(count)) return {6, {}, true};
    return {0, pixels, true};
  }
  // Runs: w0 == w1 gives w2 copies of w0 and takes three bytes; otherwise w0
  // alone, and the window moves by one. Every unit needs three bytes at hand.
  std::vector<uint8_t> code(static_cast<size_t>(std::max<int64_t>(reader.Left(), 0)));
  code.resize(static_cast<size_t>(reader.Read(code.data(), int64_t(code.size()))));
  size_t at = 0;
  while (pixels.size() < count) {
    if (code.size() < 3 || at > code.size() - 3) return {6, {}, true};
    if (code[at] == code[at + 1]) {
      if (code[at + 2] > count - pixels.size()) return {3, {}, true};
      pixels.insert(pixels.end(), code[at + 2], code[at]);
      at += 3;
    } else {
      pixels.push_back(code[at]);
      at += 1;
    }
  }
  return {0, pixels, true};
}

}  // namespace qtl::testing
