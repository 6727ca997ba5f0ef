// The exact palettes of pictures that come without one: a true-colour
// picture's colours in the order in which they first appear from the top row
// down, and a greyscale picture's levels. No quantising, so that the same
// picture always gives the same file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "writer/qtl_writer.h"

namespace qtl::tools {

// The sentences of the refusals that every reader of such pictures shares.
std::string NotOpaque(int32_t x, int32_t y, uint8_t alpha);
std::string NotAWidened8BitValue(int32_t x, int32_t y);

// A 16-bit sample as the 8-bit value it widens (× 257: both bytes equal).
inline bool Narrow16(uint16_t wide, uint8_t& narrow) {
  narrow = static_cast<uint8_t>(wide >> 8);
  return (wide & 0xFF) == narrow;
}

class TExactPalette {
 public:
  explicit TExactPalette(qtl::writer::TQtlPicture& picture);

  // Takes the pixel at (x, y), counted from the top left. False, with the
  // reason in `problem`, when it is not opaque.
  bool Add(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
           std::string& problem);

  // Writes the palette into the picture. False, with the reason in
  // `problem`, when the picture has more than 256 colours.
  bool Finish(std::string& problem);

 private:
  qtl::writer::TQtlPicture& picture_;
  uint32_t stride_;
  std::unordered_map<uint32_t, uint8_t> index_;  // of the first 256 colours
  std::vector<uint64_t> seen_;                   // one bit for each of the 2^24 colours
  size_t colours_ = 0;
  uint32_t last_ = UINT32_MAX;  // pixel art repeats colours: the last lookup is kept
  uint8_t lastIndex_ = 0;
};

// The palette of a greyscale picture of 1, 2, 4, 8 or 16 bits a level: entry
// i is level i scaled to 8 bits (the others stay 0), and a pixel's index is
// its level; a 16-bit level is taken when it is an 8-bit value × 257, and its
// high byte is the index.
class TGreyPalette {
 public:
  TGreyPalette(qtl::writer::TQtlPicture& picture, int depth);

  // Takes the pixel at (x, y), counted from the top left: its level and its
  // alpha, both of the picture's depth (all ones is opaque; a picture of less
  // than 8 bits has no alpha channel, only levels that a tRNS chunk makes
  // transparent: 0 for those). False, with the reason in `problem`, when the
  // pixel is not opaque or a 16-bit sample is not an 8-bit one widened.
  bool Add(int32_t x, int32_t y, uint16_t level, uint16_t alpha, std::string& problem);

 private:
  qtl::writer::TQtlPicture& picture_;
  uint32_t stride_;
  int depth_;
  uint16_t opaque_;  // the alpha of an opaque pixel: the depth's largest value
};

}  // namespace qtl::tools
