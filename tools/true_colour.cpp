/*
 * Builds a 256-colour picture from 24-bit pixels in one pass. Add gives each new colour the next
 * palette slot and stores the pixel's index at once, so Finish only has to check the colour count.
 * Finish must follow the last Add, because Add still returns true once there are too many colours.
 */
#include "tools/true_colour.h"

#include <string>

namespace qtl::tools {

TExactPalette::TExactPalette(qtl::writer::TQtlPicture& picture)
    : picture_(picture), stride_(qtl::writer::Stride(picture.width)), seen_(size_t{1} << 18, 0) {
  picture_.palette.fill(0);
  picture_.pixels.assign(size_t{stride_} * static_cast<uint32_t>(picture.height), 0);
}

bool TExactPalette::Add(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue,
                        uint8_t alpha, std::string& problem) {
  if (alpha != 0xFF) {
    problem = "the pixel at (" + std::to_string(x) + ", " + std::to_string(y) +
              ") is not opaque (alpha " + std::to_string(alpha) +
              "): a QTL picture has no transparency";
    return false;
  }
  const uint32_t colour = uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
  if (colour != last_) {
    // The upper 18 bits of the colour pick the word and the lower 6 the bit: 0x000041 is bit 1 of
    // word 1.
    uint64_t& word = seen_[colour >> 6];
    const uint64_t bit = uint64_t{1} << (colour & 63);
    if ((word & bit) == 0) {
      word |= bit;
      if (colours_ < 256) {
        const auto index = static_cast<uint8_t>(colours_);
        index_.emplace(colour, index);
        uint8_t* entry = &picture_.palette[4 * size_t{index}];
        entry[0] = blue;
        entry[1] = green;
        entry[2] = red;
      }
      ++colours_;
    }
    if (colours_ > 256) return true;  // counted only; Finish refuses the picture
    // Reached only while there are at most 256 colours, so this one is in index_ and find cannot
    // miss.
    last_ = colour;
    lastIndex_ = index_.find(colour)->second;
  }
  // QTL rows are stored bottom row first.
  const size_t row = static_cast<size_t>(picture_.height - 1 - y);
  picture_.pixels[row * stride_ + static_cast<size_t>(x)] = lastIndex_;
  return true;
}

bool TExactPalette::Finish(std::string& problem) {
  if (colours_ <= 256) return true;
  problem =
      "the picture has " + std::to_string(colours_) + " colours; a QTL picture holds 256 at most";
  return false;
}

}  // namespace qtl::tools
