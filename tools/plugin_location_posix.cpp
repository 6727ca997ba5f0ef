// On Linux the plug-in is libqtlimp.so: beside the program in the build tree
// and wherever the two were copied together, else where cmake --install puts
// it, QTL_PLUGIN_FOLDER_FROM_PROGRAM (../lib/<multiarch>/qtlimp) from the
// program's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tools/plugin_location.h"

namespace qtl::tools {

namespace {

constexpr const char* kModuleName = "libqtlimp.so";

// The folder of the running program, with its trailing slash. The kernel
// names it with every symbolic link resolved, so ".." after it is its parent.
std::string ProgramFolder() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length < 0) return "./";  // no /proc: the current folder, still a path to dlopen
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      break;
    }
    path.resize(path.size() * 2);  // readlink cuts a longer name short without saying so
  }
  return path.substr(0, path.find_last_of('/') + 1);
}

// `relative` under `folder` (which ends in a slash), each leading ".." taking
// one folder off, so that messages name the folder itself.
std::string Under(std::string folder, std::string relative) {
  while (relative == ".." || relative.compare(0, 3, "../") == 0) {
    const size_t parent =
        folder.size() < 2 ? std::string::npos : folder.find_last_of('/', folder.size() - 2);
    if (parent == std::string::npos) break;  // the root, or "./": left to the system
    folder.resize(parent + 1);
    relative.erase(0, 3);
  }
  return relative.empty() ? folder : folder + relative + "/";
}

bool IsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string DefaultPluginPath() {
  const std::string folder = ProgramFolder();
  const std::string beside = folder + kModuleName;
  if (IsFile(beside)) return beside;
  return Under(folder, QTL_PLUGIN_FOLDER_FROM_PROGRAM) + kModuleName;
}

}  // namespace qtl::tools
