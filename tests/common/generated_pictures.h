// Pictures for differential tests: valid ones of every shape, and the same
// damaged the ways files are damaged (cut short, fields out of range, bytes
// changed, block headers that move the pixel data anywhere). One seed gives
// the same files on every build, so that each build and width is held to the
// same answers.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "writer/qtl_writer.h"

namespace qtl::testing {

struct TGeneratedFile {
  std::string name;  // how it was made, for a failure's message
  std::vector<uint8_t> bytes;
};

// A small generator of its own (xorshift), so that every standard library
// gives the same sequence.
class TGeneratorState {
 public:
  explicit TGeneratorState(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t state_;
};

// A picture of pixel art: stretches of one colour and stretches of noise.
inline writer::TQtlPicture GeneratedPicture(TGeneratorState& random) {
  writer::TQtlPicture picture;
  picture.width = int32_t(1 + random.Below(40));
  picture.height = int32_t(1 + random.Below(12));
  picture.coded = random.Below(3) != 0;
  picture.comment = "generated";
  for (uint8_t& b : picture.palette) b = uint8_t(random.Next());
  const uint32_t stride = writer::Stride(picture.width);
  picture.pixels.assign(size_t{stride} * size_t(picture.height), 0);
  uint8_t colour = 0;
  size_t left = 0;
  bool noise = false;
  for (uint8_t& pixel : picture.pixels) {
    if (left == 0) {
      left = 1 + random.Below(random.Below(4) == 0 ? 300 : 12);
      noise = random.Below(3) == 0;
      colour = uint8_t(random.Next());
    }
    pixel = noise ? uint8_t(random.Next()) : colour;
    --left;
  }
  return picture;
}

// `count` files from `seed`: one in eight valid, the rest damaged one way.
inline std::vector<TGeneratedFile> GeneratedFiles(uint32_t seed, int count) {
  using writer::PutLE32;
  TGeneratorState random(seed);
  // Block header lengths that move the pixel data backwards, a little
  // forwards, and past 2^31 - 1 (0x7FFFFFFF and 0x80000000 both go forwards
  // in 32-bit arithmetic).
  static constexpr uint32_t kHeaderSizes[] = {
      0,
      29,
      100,
      120,
      127,
      129,
      200,
      1000,
      uint32_t(-1184),
      uint32_t(-5000),
      uint32_t(-1312),
      0x10000000,
      0x7FFFFFFF,
      0x80000000,
      0x8000007F,
      0xFFFFFFFF,
  };
  static constexpr uint32_t kDimensions[] = {0, 0xFFFFFFFF, 65536, 0x7FFFFFFF, 0x40000000};
  std::vector<TGeneratedFile> files;
  for (int i = 0; i < count; ++i) {
    const writer::TQtlPicture picture = GeneratedPicture(random);
    std::vector<uint8_t> bytes = writer::WriteQtl(picture);
    const uint32_t pixelBytes = uint32_t(picture.pixels.size());
    std::string name = std::to_string(i) + ": " + (picture.coded ? "coded " : "raw ") +
                       std::to_string(picture.width) + "x" + std::to_string(picture.height);
    switch (random.Below(8)) {
      case 0:
        break;
      case 1: {
        const size_t length = random.Below(uint32_t(bytes.size()) + 1);
        bytes.resize(length);
        name += ", cut to " + std::to_string(length);
        break;
      }
      case 2: {
        const uint32_t size = kHeaderSizes[random.Below(std::size(kHeaderSizes))];
        PutLE32(bytes, writer::kHeaderSizeOffset, size);
        name += ", HeaderSize " + std::to_string(int32_t(size));
        break;
      }
      case 3: {
        const uint32_t choices[] = {pixelBytes + 1, 0xFFFFFFFF, 0x80000000, 0, pixelBytes};
        const uint32_t size = choices[random.Below(std::size(choices))];
        PutLE32(bytes, writer::kDataSizeOffset, size);
        name += ", DataSize " + std::to_string(int32_t(size));
        break;
      }
      case 4: {
        const size_t at = writer::kPixelDataOffset +
                          random.Below(uint32_t(bytes.size() - writer::kPixelDataOffset));
        bytes[at] = uint8_t(random.Next());
        name += ", byte " + std::to_string(at) + " changed";
        break;
      }
      case 5: {
        const size_t field = random.Below(2) == 0 ? writer::kWidthOffset : writer::kHeightOffset;
        PutLE32(bytes, field, kDimensions[random.Below(std::size(kDimensions))]);
        name += ", a dimension out of range";
        break;
      }
      case 6: {
        const size_t at = random.Below(3);  // the magic, or the colour mode
        if (random.Below(2) == 0) {
          bytes[at] ^= 0x20;
        } else {
          PutLE32(bytes, writer::kColorModeOffset, random.Below(2) == 0 ? 0 : 0xFFFFFFFB);
        }
        name += ", a wrong magic or colour mode";
        break;
      }
      case 7: {
        const uint32_t flags = random.Below(2) == 0 ? 0xFFFFFFDF : 0x20;
        PutLE32(bytes, writer::kFlagsOffset, flags);
        const size_t trailing = random.Below(8);
        for (size_t k = 0; k < trailing; ++k) bytes.push_back(uint8_t(random.Next()));
        name += ", Flags " + std::to_string(flags) + " and " + std::to_string(trailing) +
                " bytes after";
        break;
      }
    }
    files.push_back({name, std::move(bytes)});
  }
  return files;
}

// Bytes that a file may hold before a picture: anything, the magic included.
inline std::vector<uint8_t> GeneratedPrefix(uint32_t seed, size_t length) {
  TGeneratorState random(seed);
  std::vector<uint8_t> prefix(length);
  for (uint8_t& b : prefix)
    b = random.Below(4) == 0 ? uint8_t("QTL"[random.Below(3)]) : uint8_t(random.Next());
  return prefix;
}

}  // namespace qtl::testing
