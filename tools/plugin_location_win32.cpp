// On Windows the plug-in is the module of the program's width: beside the
// program in the build tree and wherever the two were copied together, else
// one folder up, where the release archive has it (its tools sit in a folder
// below the modules). The paths are UTF-16 to the system, UTF-8 to the tools.
#include <windows.h>

#include <string>

#include "tools/plugin_location.h"
#include "tools/wide_text_win32.h"

namespace qtl::tools {

namespace {

#if defined(_WIN64)
constexpr const wchar_t* kModuleName = L"qtlimp.sph";  // 64-bit hosts load .sph modules
#else
constexpr const wchar_t* kModuleName = L"qtlimp.spi";
#endif

// The folder of the running program, with its trailing backslash.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return L".\\";  // the current folder, still a path to LoadLibrary
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: a long path (up to 32767 characters)
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The folder that holds `folder` (which ends in a separator); a drive's root
// is its own.
std::wstring ParentOf(const std::wstring& folder) {
  if (folder.size() < 2) return folder;
  const size_t parent = folder.find_last_of(L"\\/", folder.size() - 2);
  return parent == std::wstring::npos ? folder : folder.substr(0, parent + 1);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string DefaultPluginPath() {
  const std::wstring folder = ProgramFolder();
  const std::wstring beside = folder + kModuleName;
  if (IsFile(beside)) return Utf8Of(beside);
  return Utf8Of(ParentOf(folder) + kModuleName);
}

}  // namespace qtl::tools
