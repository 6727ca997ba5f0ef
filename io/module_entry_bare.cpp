// The DLL entry point and the pieces of a C++ run-time the module needs, for a
// target that has no run-time at all (Windows on ARM64, built with clang and
// lld): it calls the module's own DllMain (plugin/module_start.cpp). The
// module needs no constructors, destructors or exception support: nothing in
// it depends on a static initialiser.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return DllMain(module, reason, reserved);
}

// Named by the virtual tables of abstract classes; never called.
extern "C" void __cxa_pure_virtual() {
  __builtin_trap();
}
