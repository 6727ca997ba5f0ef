// What the module does when a host loads it: choose the decoder's kernel for
// this processor, once, before any export can run.
#include <windows.h>

#include "format/run_length_kernel.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) qtl::ChooseRunLengthKernel();
  return TRUE;
}
