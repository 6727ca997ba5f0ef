/*
 * Fills a caller's picture with 8-bit palette indices, without loss or not at all. Both classes
 * hold a reference to the picture, so it must outlive them, and its width and height must be set
 * before they are constructed. Pixels then arrive through Add; TExactPalette needs Finish after
 * the last one, while TGreyPalette has its whole palette from the start.
 */
#include "tools/true_colour.h"

#include <string>

namespace qtl::tools {

std::string NotOpaque(int32_t x, int32_t y, uint8_t alpha) {
  return "the pixel at (" + std::to_string(x) + ", " + std::to_string(y) +
         ") is not opaque (alpha " + std::to_string(alpha) + "): a QTL picture has no transparency";
}

std::string NotAWidened8BitValue(int32_t x, int32_t y) {
  return "the pixel at (" + std::to_string(x) + ", " + std::to_string(y) +
         ") has a 16-bit value that is no 8-bit value × 257: there is no exact palette for it";
}

// 2^18 words of 64 bits give one bit for each 24-bit colour, 2 MiB in all.
TExactPalette::TExactPalette(qtl::writer::TQtlPicture& picture)
    : picture_(picture), stride_(qtl::writer::Stride(picture.width)), seen_(size_t{1} << 18, 0) {
  picture_.palette.fill(0);
  picture_.pixels.assign(size_t{stride_} * static_cast<uint32_t>(picture.height), 0);
}

bool TExactPalette::Add(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue,
                        uint8_t alpha, std::string& problem) {
  if (alpha != 0xFF) {
    problem = NotOpaque(x, y, alpha);
    return false;
  }
  const uint32_t colour = uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
  // last_ starts above every 24-bit value, so the first pixel is always looked up.
  if (colour != last_) {
    // Colour 0x010203 (66051) is bit 3 of word 1032.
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
    // Colours past the 256th have no entry in index_, so the lookup below would find nothing to
    // dereference.
    if (colours_ > 256) return true;  // counted only; Finish refuses the picture
    last_ = colour;
    lastIndex_ = index_.find(colour)->second;
  }
  // QTL rows are stored bottom row first.
  const size_t row = static_cast<size_t>(picture_.height - 1 - y);
  // With height 10, y = 0 lands in row 9.
  picture_.pixels[row * stride_ + static_cast<size_t>(x)] = lastIndex_;
  return true;
}

// Add has already filled the palette; only the count is judged here.
bool TExactPalette::Finish(std::string& problem) {
  if (colours_ <= 256) return true;
  problem =
      "the picture has " + std::to_string(colours_) + " colours; a QTL picture holds 256 at most";
  return false;
}

TGreyPalette::TGreyPalette(qtl::writer::TQtlPicture& picture, int depth)
    : picture_(picture),
      stride_(qtl::writer::Stride(picture.width)),
      depth_(depth),
      opaque_(static_cast<uint16_t>((1u << depth) - 1)) {
  picture_.palette.fill(0);
  // 16-bit levels are kept as their high bytes: 256 entries, like 8-bit ones.
  const unsigned levels = depth >= 8 ? 256 : 1u << depth;
  for (unsigned level = 0; level < levels; ++level) {
    // Depth 2 has 4 levels, giving 0, 85, 170 and 255.
    const auto grey = static_cast<uint8_t>(level * 255 / (levels - 1));
    uint8_t* entry = &picture_.palette[4 * size_t{level}];
    entry[0] = entry[1] = entry[2] = grey;
  }
  picture_.pixels.assign(size_t{stride_} * static_cast<uint32_t>(picture.height), 0);
}

bool TGreyPalette::Add(int32_t x, int32_t y, uint16_t level, uint16_t alpha, std::string& problem) {
  uint8_t index = static_cast<uint8_t>(level);
  // Serves only the message; the test for opacity below compares alpha at full depth.
  uint8_t shownAlpha = alpha == opaque_ ? 0xFF : static_cast<uint8_t>(alpha);
  // 0x1212 becomes index 0x12, whereas 0x1213 is refused. Alpha must narrow too, so 0x8081 is
  // reported as a 16-bit problem and not as transparency.
  if (depth_ == 16 && (!Narrow16(level, index) || !Narrow16(alpha, shownAlpha))) {
    problem = NotAWidened8BitValue(x, y);
    return false;
  }
  if (alpha != opaque_) {
    problem = NotOpaque(x, y, shownAlpha);
    return false;
  }
  // QTL rows are stored bottom row first.
  const size_t row = static_cast<size_t>(picture_.height - 1 - y);
  picture_.pixels[row * stride_ + static_cast<size_t>(x)] = index;
  return true;
}

}  // namespace qtl::tools
