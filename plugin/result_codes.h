// Where raised failures become result codes: the exported functions, and
// nowhere else.
#pragma once

#include "io/outcome.h"

namespace qtl {

// GetPicture's mapping; the first matching row wins.
inline int ResultCodeOf(const TOutcome& outcome) {
  if (const Exception* raised = outcome.Raised()) {
    if (dynamic_cast<const EOutOfMemory*>(raised) != nullptr) return 5;
    if (dynamic_cast<const EReadError*>(raised) != nullptr) return 6;
    return 8;  // any other failure, EFOpenError included
  }
  return static_cast<int>(outcome.Code());
}

}  // namespace qtl
