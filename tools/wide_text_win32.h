// UTF-8, in which the tools keep their text on Windows, and the system's
// UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace qtl::tools {

inline std::wstring WideOf(const std::string& utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  // The first call only counts and the second fills. With the length passed explicitly, no closing
  // NUL is counted.
  const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
  if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), chars);
  return wide;
}

inline std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // The last two arguments must be null for CP_UTF8.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), bytes, nullptr,
                        nullptr);
  }
  return utf8;
}

// The system's sentence for an error code, without its line break.
inline std::string SystemReason(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer's address in text, hence the cast and the
  // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason(text != nullptr ? text : L"", length);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) {
    reason.pop_back();
  }
  // A code without a system sentence still gives a reason, such as "error 12345".
  if (reason.empty()) return "error " + std::to_string(error);
  return Utf8Of(reason);
}

}  // namespace qtl::tools
