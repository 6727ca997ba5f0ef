/*
 * Decides whether this build may be registered on the machine, and reports a refusal. The native
 * machine found at run time goes with the build into a check that yields either null or a fixed
 * text, and that text is what gets shown. Before opening a window, the display step parses the
 * process's own command line, so that a silent registration is not held up by a dialog. Nothing is
 * kept between calls.
 */
#include "wic/machine_check.h"

namespace qtl::wic {

namespace {

constexpr wchar_t kX64OnArm64[] =
    L"This is the x64 build of the QTL codec (wic\\x64\\qtlwic.dll), and this is Windows on "
    L"ARM. Register wic\\arm64\\qtlwic.dll and wic\\x86\\qtlwic.dll instead (wic\\install.cmd "
    L"chooses them): x64 programs under emulation share the ARM64 programs' registry, and an "
    L"x64 registration would replace the ARM64 codec that Explorer uses.";

using TIsWow64Process2 = BOOL(WINAPI*)(HANDLE process, USHORT* processMachine,
                                       USHORT* nativeMachine);
using TMessageBoxW = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The letter must be given in lower case: its capital is computed from it, so L's' matches /s, /S,
// -s and -S.
bool IsSwitch(const wchar_t* word, size_t length, wchar_t letter) {
  return length == 2 && (word[0] == L'/' || word[0] == L'-') &&
         (word[1] == letter || word[1] == letter - L'a' + L'A');
}

// Whether the command's program (its first word, quoted or not) is regsvr32.
bool ProgramIsRegsvr32(const wchar_t* start, size_t length) {
  constexpr wchar_t kName[] = L"regsvr32";
  constexpr size_t kNameLength = sizeof kName / sizeof kName[0] - 1;
  // Without the folders and the extension.
  size_t from = 0;
  for (size_t i = 0; i < length; ++i) {
    if (start[i] == L'\\' || start[i] == L'/' || start[i] == L':') from = i + 1;
  }
  size_t to = length;
  // More than four characters must remain, so the dot looked at lies within the file name. For
  // C:\Windows\System32\regsvr32.exe, from is 20 and to drops from 32 to 28, leaving the eight
  // characters to compare.
  if (to - from > 4 && start[to - 4] == L'.') to -= 4;
  if (to - from != kNameLength) return false;
  for (size_t i = 0; i < kNameLength; ++i) {
    wchar_t c = start[from + i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

USHORT NativeMachine() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time, since a static import would keep the DLL from loading where kernel32
  // lacks the function.
  const auto isWow64Process2 =
      kernel != nullptr ? reinterpret_cast<TIsWow64Process2>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))
                        : nullptr;
  USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT nativeMachine = IMAGE_FILE_MACHINE_UNKNOWN;
  if (isWow64Process2 == nullptr ||
      !isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) {
    return IMAGE_FILE_MACHINE_UNKNOWN;
  }
  return nativeMachine;
}

const wchar_t* RegistrationRefusal(USHORT nativeMachine, TBuild build) {
  // An unknown machine is not refused, so registration goes ahead there.
  if (build == TBuild::X64 && nativeMachine == IMAGE_FILE_MACHINE_ARM64) return kX64OnArm64;
  return nullptr;
}

bool SilentRegsvr32(const wchar_t* commandLine) {
  if (commandLine == nullptr) return false;
  const wchar_t* at = commandLine;
  bool first = true;
  bool regsvr32 = false;
  bool silent = false;
  while (*at != 0) {
    while (*at == L' ' || *at == L'\t') ++at;
    // Trailing blanks end here instead of yielding an empty word.
    if (*at == 0) break;
    const bool quoted = *at == L'"';
    if (quoted) ++at;
    const wchar_t* const word = at;
    while (*at != 0 && (quoted ? *at != L'"' : (*at != L' ' && *at != L'\t'))) ++at;
    const size_t length = static_cast<size_t>(at - word);
    // Steps over the closing quote, which would otherwise open another word.
    if (quoted && *at == L'"') ++at;
    if (first) {
      regsvr32 = ProgramIsRegsvr32(word, length);
      first = false;
    } else if (IsSwitch(word, length, L's')) {
      silent = true;
    }
  }
  return regsvr32 && silent;
}

void ShowRefusal(const wchar_t* refusal) {
  OutputDebugStringW(refusal);
  if (SilentRegsvr32(GetCommandLineW())) return;
  // user32 only here, so that the codec imports no more than it needs.
  const HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return;
  const auto messageBox = reinterpret_cast<TMessageBoxW>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (messageBox != nullptr) {
    messageBox(nullptr, refusal, L"qtlwic.dll", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  // Released after the call returns, as messageBox points into this library.
  FreeLibrary(user32);
}

}  // namespace qtl::wic
