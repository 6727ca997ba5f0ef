#include "wic/hresult_map.h"

#include <wincodec.h>

namespace qtl::wic {

namespace {

struct TMapping {
  TResultCode code;
  HRESULT initialize;    // from Initialize
  HRESULT decodePixels;  // from the first CopyPixels
};

// Every code of the core. Stopped and NotProvided cannot arise here (the
// codec passes no progress callback), and are mapped all the same.
constexpr TMapping kMappings[] = {
    {TResultCode::Success, S_OK, S_OK},
    {TResultCode::BrokenData, WINCODEC_ERR_BADHEADER, WINCODEC_ERR_BADIMAGE},
    {TResultCode::ReadError, WINCODEC_ERR_STREAMREAD, WINCODEC_ERR_STREAMREAD},
    {TResultCode::AllocFailed, E_OUTOFMEMORY, E_OUTOFMEMORY},
    {TResultCode::MemoryError, E_OUTOFMEMORY, E_OUTOFMEMORY},
    {TResultCode::Stopped, E_ABORT, E_ABORT},
    {TResultCode::NotProvided, E_NOTIMPL, E_NOTIMPL},
    {TResultCode::InternalError, E_FAIL, E_FAIL},
};

// A raised failure counts as the code the plug-in's exports give it.
TResultCode CodeOfFailure(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::ReadError:
      return TResultCode::ReadError;
    case TFailureKind::OutOfMemory:
      return TResultCode::MemoryError;
    default:
      return TResultCode::InternalError;
  }
}

}  // namespace

HRESULT HResultOf(const TOutcome& outcome, TWicStep step) {
  const TResultCode code =
      outcome.Raised() != nullptr ? CodeOfFailure(outcome.Raised()->Kind()) : outcome.Code();
  for (const TMapping& mapping : kMappings) {
    if (mapping.code == code) {
      return step == TWicStep::Initialize ? mapping.initialize : mapping.decodePixels;
    }
  }
  return E_FAIL;
}

}  // namespace qtl::wic
