// The parts of a file name, as the tools choose their outputs' names.
#include "tools/tool_files.h"

namespace qtl::tools {

namespace {

#if defined(_WIN32)
// A set of characters for find_last_of, not a string to match: either slash ends a folder.
constexpr const char* kSeparators = "\\/";
constexpr char kSeparator = '\\';
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
#endif

// BaseName and FolderOf both cut here, so folder plus base name gives the path back: out/a.qtl is
// cut at 4.
size_t AfterFolder(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string BaseName(const std::string& path) {
  return path.substr(AfterFolder(path));
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, AfterFolder(path));
}

std::string Stem(const std::string& path) {
  std::string name = BaseName(path);
  const size_t dot = name.find_last_of('.');
  // A leading dot starts no extension: .profile stays whole, a.tar.gz becomes a.tar.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string Joined(const std::string& folder, const std::string& name) {
  // A separator before the name would turn it into a path from the root.
  if (folder.empty()) return name;
  const char last = folder.back();
  if (std::string(kSeparators).find(last) != std::string::npos) return folder + name;
  return folder + kSeparator + name;
}

}  // namespace qtl::tools
