#include <windows.h>

#include "tools/plugin_location.h"

namespace qtl::tools {

namespace {

// The folder of the running program, with its trailing backslash.
std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

}  // namespace

std::string DefaultPluginPath() {
#if defined(_WIN64)
  return ProgramFolder() + "qtlimp.sph";  // 64-bit hosts load .sph modules
#else
  return ProgramFolder() + "qtlimp.spi";
#endif
}

}  // namespace qtl::tools
