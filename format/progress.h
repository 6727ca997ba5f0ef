// The progress callback that the decoder reports to: (numerator, denominator,
// userValue), in the host's calling convention so that a host's function is
// called as it is handed over. A non-zero return asks the decoder to stop. May
// be null, and is then never called.
#pragma once

#include "io/result_code.h"

#if defined(_WIN32)
#define QTL_STDCALL __stdcall
#else
#define QTL_STDCALL
#endif

namespace qtl {

using ProgressCallback = int(QTL_STDCALL*)(int nNum, int nDenom, TLongPtr lData);

}  // namespace qtl
