#include <io.h>
#include <windows.h>

#include "tools/console.h"
#include "tools/wide_text_win32.h"

namespace qtl::tools {

void Print(FILE* stream, const std::string& text) {
  std::fflush(stream);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    // A console shows characters, whatever its code page.
    std::wstring wide;
    for (const wchar_t c : WideOf(text)) {
      if (c == L'\n') wide += L'\r';
      wide += c;
    }
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A pipe or a file gets UTF-8; the text stream ends its lines with CR LF.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void KeepTheConsoleAfterAFailure() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;  // a shell shares the console
  Print(stderr, "Press a key to close this window.\n");
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace qtl::tools
