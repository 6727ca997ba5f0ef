// The decoder's outcomes as the HRESULTs a WIC client receives, in one table.
#pragma once

#include <windows.h>

#include "io/outcome.h"

namespace qtl::wic {

// Where the outcome arose: the same broken file is a bad header while
// Initialize reads the file header and palette, and a bad image once the
// pixel data is decoded.
enum class TWicStep { Initialize, DecodePixels };

HRESULT HResultOf(const TOutcome& outcome, TWicStep step);

}  // namespace qtl::wic
