// What the module does when a host loads it, once, before any export can run:
// take the lead bytes of the system's code page. (The decoder's kernel is
// chosen before this, as the run-time initialises the core.) A C run-time's
// DllMainCRTStartup calls it; where there is none (ARM64),
// io/module_entry_bare.cpp does. Nothing here may be left to a static
// initialiser: not every target's run-time runs them.
#include <windows.h>

#include "io/code_page.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    qtl::TakeSystemLeadBytes();
  }
  return TRUE;
}
