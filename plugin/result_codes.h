// Where raised failures become result codes: the exported functions, and
// nowhere else.
#pragma once

#include "io/outcome.h"

namespace qtl {

// GetPicture's mapping; the first matching row wins.
inline int ResultCodeOf(const TOutcome& outcome) {
  if (const Exception* raised = outcome.Raised()) {
    switch (raised->Kind()) {
      case TFailureKind::OutOfMemory:
        return 5;
      case TFailureKind::ReadError:
        return 6;
      case TFailureKind::FOpenError:
      case TFailureKind::Other:
        break;
    }
    return 8;  // any other failure, EFOpenError included
  }
  return static_cast<int>(outcome.Code());
}

}  // namespace qtl
