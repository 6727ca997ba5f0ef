// What the module does once, while it is being loaded (DLL_PROCESS_ATTACH),
// before any of its exports can be called. Called from the module's entry
// point: DllMain in io/module_entry_win32.cpp.
#pragma once

namespace qtl {

// Takes the lead bytes of the system's ANSI code page (io/code_page_win32.cpp).
void TakeSystemLeadBytes();

// Everything the module's start-up does.
inline void StartModule() {
  TakeSystemLeadBytes();
}

}  // namespace qtl
