// The picture's palette in the forms the faces hand on. An entry is stored as
// a Windows RGBQUAD: blue, green, red, and a fourth byte that is no alpha, so
// every colour is opaque.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtl {

inline constexpr size_t kColourCount = 256;

// An entry as an opaque 0xAARRGGBB colour: the form of WIC's WICColor and of
// Qt's QRgb.
inline constexpr uint32_t OpaqueColourOf(const uint8_t* entry) {
  return 0xFF000000u | uint32_t{entry[2]} << 16 | uint32_t{entry[1]} << 8 | entry[0];
}

inline void OpaqueColoursOf(const uint8_t* palette, uint32_t (&colours)[kColourCount]) {
  for (size_t i = 0; i < kColourCount; ++i) colours[i] = OpaqueColourOf(palette + 4 * i);
}

// The entries as red, green and blue bytes, three an entry: the form of PNG's
// and gdk-pixbuf's colours.
inline void RgbOf(const uint8_t* palette, uint8_t (&rgb)[3 * kColourCount]) {
  for (size_t i = 0; i < kColourCount; ++i) {
    rgb[3 * i] = palette[4 * i + 2];
    rgb[3 * i + 1] = palette[4 * i + 1];
    rgb[3 * i + 2] = palette[4 * i];
  }
}

// The other way, for the faces that write pictures: `count` colours of red,
// green and blue bytes as the first entries of a palette of kColourCount
// entries, the rest black (each with its fourth byte 0).
inline void PaletteOfRgb(const uint8_t* rgb, size_t count, uint8_t (&palette)[4 * kColourCount]) {
  for (size_t i = 0; i < kColourCount; ++i) {
    const bool given = i < count;
    palette[4 * i] = given ? rgb[3 * i + 2] : 0;
    palette[4 * i + 1] = given ? rgb[3 * i + 1] : 0;
    palette[4 * i + 2] = given ? rgb[3 * i] : 0;
    palette[4 * i + 3] = 0;
  }
}

}  // namespace qtl
