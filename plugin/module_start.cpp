// What the module does when a host loads it, once, before any export can run:
// choose the decoder's kernel for this processor and take the lead bytes of
// the system's code page. A C run-time's DllMainCRTStartup calls it; where
// there is none (ARM64), io/module_entry_bare.cpp does. Nothing here may be
// left to a static initialiser: not every target's run-time runs them.
#include <windows.h>

#include "format/run_length_kernel.h"
#include "io/code_page.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    qtl::ChooseRunLengthKernel();
    qtl::TakeSystemLeadBytes();
  }
  return TRUE;
}
