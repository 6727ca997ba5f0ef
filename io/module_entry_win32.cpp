// The Windows module's entry point. A C run-time's DllMainCRTStartup calls it;
// where there is no run-time, io/module_entry_bare.cpp does.
#include <windows.h>

#include "io/module_start.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    qtl::StartModule();
  }
  return TRUE;
}
