// The codec's DllMain where no C run-time brings one (ARM64, through
// io/module_entry_bare.cpp): the codec has nothing to set up, and nothing in
// it depends on a static initialiser.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
