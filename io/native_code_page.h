// Test seam of the Linux build: stands in for a system whose ANSI code page
// has other lead bytes. Not built for Windows.
#pragma once

#include "io/code_page.h"

namespace qtl {

void SetSystemLeadBytesForTesting(const TLeadBytes& set);

}  // namespace qtl
