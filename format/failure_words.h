// What a person reads when a picture does not open, for the faces that report
// a failure in words of their own (the gdk-pixbuf loader's table in the
// README): the decoder's outcome as one sentence.
#pragma once

#include "io/outcome.h"
#include "io/result_code.h"

namespace qtl::words {

inline constexpr char kBroken[] = "The file is broken, or is not a QTL picture.";
inline constexpr char kTruncated[] = "The file ends too early.";
inline constexpr char kNoMemory[] = "There is not enough memory for the picture.";
inline constexpr char kUndecodable[] = "The picture could not be decoded.";
inline constexpr char kUnreadable[] = "The file could not be read.";
// With the width and the height, in this order.
inline constexpr char kTooLargeFormat[] = "The picture is too large to open (%d \u00D7 %d pixels).";

// The sentence for a failed step of the decoder (qtl_picture.h).
inline const char* OutcomeWords(const TOutcome& outcome) {
  if (const Exception* raised = outcome.Raised()) {
    switch (raised->Kind()) {
      case TFailureKind::ReadError:
        return kTruncated;
      case TFailureKind::FOpenError:
        return kUnreadable;
      case TFailureKind::OutOfMemory:
        return kNoMemory;
      default:
        return kUndecodable;
    }
  }
  switch (outcome.Code()) {
    case TResultCode::BrokenData:
      return kBroken;
    case TResultCode::ReadError:
      return kTruncated;
    case TResultCode::AllocFailed:
    case TResultCode::MemoryError:
      return kNoMemory;
    default:
      return kUndecodable;
  }
}

}  // namespace qtl::words
