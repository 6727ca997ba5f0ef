// The failures that are raised beneath the exported functions, and TOutcome.
//
// Routines below the exports end in one of two ways: they return a result code
// (success, broken data, a stop request, a heap block that could not be had), or
// a failure is raised beneath them (a short read, an unopenable file, the
// run-time allocator running out). Both travel upward as a TOutcome return value
// rather than as a C++ exception: every exception thrown inside a statically
// linked MinGW DLL costs the host process a thread-local-storage slot that is
// never given back, so this module is built without exceptions. The exported
// functions, and nothing else, turn a raised failure into a result code.
#pragma once

#include "plugin/susie.h"

namespace qtl {

// The raised failures. They form a small hierarchy under Exception, so that a
// handler can take "any other failure" as the base class. Each carries the
// message the platform would give it; no message ever reaches the host.
class Exception {
 public:
  constexpr explicit Exception(const char* message) : message_(message) {}
  virtual const char* Message() const { return message_; }

 private:
  const char* message_;
};

class EReadError final : public Exception {
 public:
  constexpr EReadError() : Exception("Stream read error") {}
};

class EFOpenError final : public Exception {
 public:
  constexpr EFOpenError() : Exception("Cannot open file") {}
};

class EOutOfMemory final : public Exception {
 public:
  constexpr EOutOfMemory() : Exception("Out of memory") {}
};

// The one instance of each failure; they are immutable and shared by all calls.
inline constexpr EReadError kReadError{};
inline constexpr EFOpenError kFOpenError{};
inline constexpr EOutOfMemory kOutOfMemory{};

// How a routine ended: either a result code, or the failure raised beneath it.
class [[nodiscard]] TOutcome {
 public:
  constexpr TOutcome(TResultCode code) : code_(code) {}  // NOLINT: implicit by design
  constexpr TOutcome(const Exception& raised)            // NOLINT: implicit by design
      : code_(TResultCode::Success), raised_(&raised) {}

  // True when the routine succeeded: code 0 and nothing raised.
  constexpr bool Ok() const { return raised_ == nullptr && code_ == TResultCode::Success; }
  // The raised failure, or null when a code was returned.
  constexpr const Exception* Raised() const { return raised_; }
  // The returned code; meaningful only when nothing was raised.
  constexpr TResultCode Code() const { return code_; }

 private:
  TResultCode code_;
  const Exception* raised_ = nullptr;
};

inline constexpr TOutcome kOk{TResultCode::Success};

}  // namespace qtl
