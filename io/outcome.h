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

#include "io/result_code.h"

namespace qtl {

// What kind of failure was raised, so that each face can map it without
// run-time type information (which not every target's run-time has).
enum class TFailureKind { Other, ReadError, FOpenError, OutOfMemory };

// The raised failures. They form a small hierarchy under Exception; a handler
// that does not know a kind takes it as "any other failure". Each carries the
// message the platform would give it; no message ever reaches the host.
class Exception {
 public:
  constexpr Exception(const char* message, TFailureKind kind) : message_(message), kind_(kind) {}
  constexpr const char* Message() const { return message_; }
  constexpr TFailureKind Kind() const { return kind_; }

 private:
  const char* message_;
  TFailureKind kind_;
};

class EReadError final : public Exception {
 public:
  constexpr EReadError() : Exception("Stream read error", TFailureKind::ReadError) {}
};

class EFOpenError final : public Exception {
 public:
  constexpr EFOpenError() : Exception("Cannot open file", TFailureKind::FOpenError) {}
};

class EOutOfMemory final : public Exception {
 public:
  constexpr EOutOfMemory() : Exception("Out of memory", TFailureKind::OutOfMemory) {}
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
