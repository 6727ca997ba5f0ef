// Which build of the codec belongs on this machine, for its registration.
//
// On Windows on ARM, x64 programs under emulation share the 64-bit registry
// view with the ARM64 ones (only x86 programs have a view of their own), so
// an x64 registration there would replace the ARM64 codec's keys, which
// Explorer and every ARM64 program read. The x64 codec therefore refuses to
// register, or to unregister, on an ARM64 machine.
#pragma once

#include <windows.h>

namespace qtl::wic {

enum class TBuild { X86, X64, Arm64 };

// The build this module is.
constexpr TBuild kThisBuild =
#if defined(__aarch64__) || defined(_M_ARM64)
    TBuild::Arm64;
#elif defined(__x86_64__) || defined(_M_X64)
    TBuild::X64;
#else
    TBuild::X86;
#endif

// The machine Windows itself runs on, as IsWow64Process2 tells it
// (IMAGE_FILE_MACHINE_ARM64, _AMD64, _I386), or IMAGE_FILE_MACHINE_UNKNOWN
// where Windows has no IsWow64Process2 (before Windows 10 1709, none of which
// emulates x64 on ARM).
USHORT NativeMachine();

// Why `build` must not be registered on a machine whose native machine is
// `nativeMachine`, saying which DLLs to take instead; null when it may.
const wchar_t* RegistrationRefusal(USHORT nativeMachine, TBuild build);

// Whether a command line is that of regsvr32 told to be silent (/s or -s):
// a refusal is then not shown in a window.
bool SilentRegsvr32(const wchar_t* commandLine);

// Shows the refusal: always to a debugger (OutputDebugString), and in a
// message box unless the process is a silent regsvr32.
void ShowRefusal(const wchar_t* refusal);

}  // namespace qtl::wic
