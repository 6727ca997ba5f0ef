// A host's frame-based exception handler, as the compilers of the hosts
// build it (MSVC's __try/__except, Delphi's try/except): it catches every
// structured exception raised beneath it, unwinds the frames in between
// through the system (their unwind handlers run) and resumes after the call.
// One implementation per processor: frame_handler_i686.cpp (a record on the
// fs:[0] chain) and frame_handler_x86_64.cpp (a handler named by the
// function's unwind data).
#pragma once

#include <windows.h>

namespace qtltest {

using TGuardedBody = void (*)(void* argument);

// Runs body(argument). Returns 0 when it returns, or the code of the
// structured exception that it raised and that was caught here.
DWORD CallCatchingStructured(TGuardedBody body, void* argument);

}  // namespace qtltest
