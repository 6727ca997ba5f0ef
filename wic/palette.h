// The picture's palette as WIC colours: each stored entry's blue, green and red,
// fully opaque. The fourth byte of an entry is not alpha (as in an RGBQUAD).
#pragma once

#include <wincodec.h>

#include <cstdint>

#include "format/palette_colours.h"

namespace qtl::wic {

inline constexpr UINT kColourCount = static_cast<UINT>(qtl::kColourCount);

// WICColor is the core's opaque 0xAARRGGBB colour.
inline void ColoursOfPalette(const uint8_t* palette, WICColor* colours) {
  for (UINT i = 0; i < kColourCount; ++i) colours[i] = qtl::OpaqueColourOf(palette + 4 * i);
}

// IWICPalette takes a non-const array, and copies it.
inline HRESULT CopyColours(IWICPalette* target, WICColor* colours) {
  if (target == nullptr) return E_INVALIDARG;
  return target->InitializeCustom(colours, kColourCount);
}

}  // namespace qtl::wic
