// The picture's palette as WIC colours: each stored entry's blue, green and red,
// fully opaque. The fourth byte of an entry is not alpha (as in an RGBQUAD).
#pragma once

#include <wincodec.h>

#include <cstdint>

namespace qtl::wic {

inline constexpr UINT kColourCount = 256;

inline void ColoursOfPalette(const uint8_t* palette, WICColor* colours) {
  for (UINT i = 0; i < kColourCount; ++i) {
    const uint8_t* entry = palette + 4 * i;
    colours[i] = 0xFF000000u | WICColor{entry[2]} << 16 | WICColor{entry[1]} << 8 | entry[0];
  }
}

// IWICPalette takes a non-const array, and copies it.
inline HRESULT CopyColours(IWICPalette* target, WICColor* colours) {
  if (target == nullptr) return E_INVALIDARG;
  return target->InitializeCustom(colours, kColourCount);
}

}  // namespace qtl::wic
