// Linux has no ANSI code page: the set is empty, unless a test sets it.
#include "io/code_page.h"
#include "io/native_code_page.h"

namespace qtl {

namespace {
TLeadBytes systemLeadBytes;
}  // namespace

const TLeadBytes& SystemLeadBytes() {
  return systemLeadBytes;
}

void SetSystemLeadBytesForTesting(const TLeadBytes& set) {
  systemLeadBytes = set;
}

}  // namespace qtl
