#include <unistd.h>

#include "tools/plugin_location.h"

namespace qtl::tools {

namespace {

// The folder of the running program, with its trailing slash.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  std::string folder(path, length > 0 ? static_cast<size_t>(length) : 0);
  return folder.substr(0, folder.find_last_of('/') + 1);
}

}  // namespace

std::string DefaultPluginPath() {
  return ProgramFolder() + "libqtlimp.so";
}

}  // namespace qtl::tools
