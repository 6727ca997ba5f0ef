// The host's callback as the fuzz targets play it, and the run-length decoder
// written plainly after the format's description (one unit at a time, through
// a three-byte window), against which the real one is compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugin/susie.h"

namespace qtl::fuzz {

using TCalls = std::vector<std::pair<int, int>>;

// How the host's callback answers; five option bits of an input choose it.
struct TCallbackPlan {
  enum class TMode : uint8_t { Absent, GoOn, StopAtCall, AlwaysStop };
  TMode mode = TMode::Absent;
  size_t stopAt = 0;  // the 1-based call that asks to stop, for StopAtCall

  // Bits 0-1: the mode; bits 2-4: the stopping call, 1 << n.
  static TCallbackPlan FromBits(uint8_t bits) {
    TCallbackPlan plan;
    plan.mode = static_cast<TMode>(bits & 3);
    plan.stopAt = size_t{1} << ((bits >> 2) & 7);
    return plan;
  }
  bool Present() const { return mode != TMode::Absent; }
  // The answer to the call numbered `call` (1-based).
  int Answer(size_t call) const {
    switch (mode) {
      case TMode::Absent:
      case TMode::GoOn:
        return 0;
      case TMode::StopAtCall:
        return call == stopAt ? 1 : 0;
      case TMode::AlwaysStop:
        return 1;
    }
    return 0;
  }
};

// The callback the plug-in is given: checks what every call must satisfy,
// records it and answers as planned.
class TCallbackRecord {
 public:
  explicit TCallbackRecord(const TCallbackPlan& plan) : plan_(plan) {}
  TCallbackRecord(const TCallbackRecord&) = delete;
  TCallbackRecord& operator=(const TCallbackRecord&) = delete;

  ProgressCallback Function() const { return plan_.Present() ? &Callback : nullptr; }
  TLongPtr UserValue() { return reinterpret_cast<TLongPtr>(this); }
  const TCalls& Calls() const { return calls_; }

 private:
  static constexpr uint32_t kTag = 0x51544C21;

  static int QTL_STDCALL Callback(int num, int denom, TLongPtr userValue) {
    auto* self = reinterpret_cast<TCallbackRecord*>(userValue);
    QTL_FUZZ_CHECK(self->tag_ == kTag);  // the host's value comes back unchanged
    QTL_FUZZ_CHECK(self->plan_.Present());
    QTL_FUZZ_CHECK(0 <= num && num <= denom);
    self->calls_.emplace_back(num, denom);
    return self->plan_.Answer(self->calls_.size());
  }

  uint32_t tag_ = kTag;
  TCallbackPlan plan_;
  TCalls calls_;
};

enum class TModelEnd : uint8_t { Success, Stopped, BrokenData, ReadError };

struct TModelDecode {
  TModelEnd end = TModelEnd::Success;
  std::vector<uint8_t> written;  // the bytes written, in order, from the block's start
  TCalls calls;
};

// Decodes `code` (the bytes the source delivers, `length` of them) into
// `count` bytes, calling back as `plan` says.
inline TModelDecode ModelDecodeRunLength(const uint8_t* code, size_t length, int32_t count,
                                         const TCallbackPlan& plan) {
  TModelDecode m;
  if (count < 1) {
    m.end = TModelEnd::BrokenData;
    return m;
  }
  const size_t total = static_cast<size_t>(count);
  auto stopRequested = [&]() {
    if (!plan.Present()) return false;
    m.calls.emplace_back(static_cast<int>(m.written.size()), count);
    return plan.Answer(m.calls.size()) != 0;
  };
  if (stopRequested()) {
    m.end = TModelEnd::Stopped;
    return m;
  }
  size_t unit = 0;  // where the window of the next unit starts
  for (;;) {
    if (length < 3 || unit > length - 3) {
      m.end = TModelEnd::ReadError;
      return m;
    }
    const uint8_t w0 = code[unit], w1 = code[unit + 1], w2 = code[unit + 2];
    if (w0 == w1) {
      if (w2 > total - m.written.size()) {
        m.end = TModelEnd::BrokenData;
        return m;
      }
      m.written.insert(m.written.end(), w2, w0);
      unit += 3;
    } else {
      m.written.push_back(w0);
      unit += 1;
    }
    if (stopRequested()) {
      m.end = TModelEnd::Stopped;
      return m;
    }
    if (m.written.size() == total) {
      m.end = TModelEnd::Success;
      return m;
    }
  }
}

}  // namespace qtl::fuzz
