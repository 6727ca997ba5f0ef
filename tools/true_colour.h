// The exact palette of a true-colour picture: every colour of the picture,
// in the order in which they first appear from the top row down, and no
// quantising, so that the same picture always gives the same file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "writer/qtl_writer.h"

namespace qtl::tools {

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

}  // namespace qtl::tools
