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

// Taken once, while the module is being loaded, and read-only from then on.
const TLeadBytes kSystemLeadBytes = ReadAnsiLeadBytes();

}  // namespace

const TLeadBytes& SystemLeadBytes() {
  return kSystemLeadBytes;
}

}  // namespace qtl
