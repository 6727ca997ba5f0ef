#include <windows.h>

#include "io/code_page.h"

namespace qtl {

namespace {

TLeadBytes ReadAnsiLeadBytes() {
  TLeadBytes set;
  CPINFO info;
  if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize < 2) return set;
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    set.AddRange(info.LeadByte[i], info.LeadByte[i + 1]);
  }
  return set;
}

// Written once by the module's start-up, before any export can be called,
// and read-only from then on. Constant-initialised (empty), so that nothing
// depends on a static initialiser: not every target's run-time runs them.
TLeadBytes systemLeadBytes;

}  // namespace

void TakeSystemLeadBytes() {
  systemLeadBytes = ReadAnsiLeadBytes();
}

const TLeadBytes& SystemLeadBytes() {
  return systemLeadBytes;
}

}  // namespace qtl
