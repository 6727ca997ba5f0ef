// The lead bytes of double-byte characters in the system's ANSI code page.
#pragma once

#include <cstdint>

namespace qtl {

class TLeadBytes {
 public:
  constexpr TLeadBytes() = default;
  // Marks first..last (inclusive) as lead bytes.
  constexpr void AddRange(uint8_t first, uint8_t last) {
    for (unsigned b = first; b <= last; ++b) lead_[b] = true;
  }
  constexpr bool IsLead(uint8_t byte) const { return lead_[byte]; }

 private:
  bool lead_[256] = {};
};

// The set taken from the system when the module was loaded; empty unless the
// ANSI code page has double-byte characters. Never changes afterwards.
const TLeadBytes& SystemLeadBytes();

// Takes the set from the system (Windows): called once by the module's
// start-up (DllMain), before any export can run.
void TakeSystemLeadBytes();

// The lead bytes of code page 932 (0x81-0x9F and 0xE0-0xFC).
constexpr TLeadBytes CodePage932LeadBytes() {
  TLeadBytes set;
  set.AddRange(0x81, 0x9F);
  set.AddRange(0xE0, 0xFC);
  return set;
}

}  // namespace qtl
