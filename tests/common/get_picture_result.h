// What the Linux build's GetPicture gives for a picture in memory, in the form
// the faces' tests compare with: rows top-down without their padding, one
// index a pixel, and the 256 colours as opaque 0xAARRGGBB values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "format/palette_colours.h"
#include "format/qtl_records.h"
#include "io/local_heap.h"
#include "plugin/susie.h"

namespace qtl::testing {

struct TIndexedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> colours;
  bool operator==(const TIndexedPicture& other) const {
    return width == other.width && height == other.height && indices == other.indices &&
           colours == other.colours;
  }
};

inline std::ostream& operator<<(std::ostream& out, const TIndexedPicture& picture) {
  return out << picture.width << " x " << picture.height << " picture of " << picture.colours.size()
             << " colours";
}

// Empty, with a test failure, when GetPicture does not take the bytes.
inline TIndexedPicture GetPictureResult(const std::vector<uint8_t>& bytes) {
  TIndexedPicture picture;
  THLocal info = nullptr;
  THLocal bits = nullptr;
  const int result = GetPicture(reinterpret_cast<const char*>(bytes.data()), TLongPtr(bytes.size()),
                                kSourceMemory, &info, &bits, nullptr, 0);
  EXPECT_EQ(result, 0) << "GetPicture does not take the picture";
  if (result != 0) return picture;
  const auto* header = static_cast<const uint8_t*>(heap::Lock(info));
  const auto* rows = static_cast<const uint8_t*>(heap::Lock(bits));
  int32_t width, height;
  std::memcpy(&width, header + 4, 4);
  std::memcpy(&height, header + 8, 4);
  picture.width = width;
  picture.height = height;
  const size_t stride = static_cast<size_t>(RowStride(width));
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = rows + size_t(y) * stride;
    picture.indices.insert(picture.indices.end(), row, row + width);
  }
  for (size_t i = 0; i < kColourCount; ++i) {
    picture.colours.push_back(OpaqueColourOf(header + 40 + 4 * i));
  }
  heap::Unlock(info);
  heap::Unlock(bits);
  heap::Free(info);
  heap::Free(bits);
  return picture;
}

}  // namespace qtl::testing
