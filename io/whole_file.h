// Writing a file whole or not at all, for the faces that save pictures on
// Linux: the bytes go into a new temporary file in the same folder, reach the
// disk, and only then are renamed over the name, so that an existing file is
// replaced by a complete new one or stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtl {

// Writes `count` bytes as the file at `path` and returns 0, or the system's
// error number (errno) when nothing was replaced. A symbolic link is written
// at its target; a replaced file gives its mode (and, for root, its owner) to
// the new one, a new file gets the usual mode under the umask. An existing
// file without write permission is left as it is (EACCES, also for root),
// and so is anything that is no regular file (EISDIR for a folder, EINVAL
// otherwise). On failure the temporary file is removed.
int WriteWholeFile(const char* path, const uint8_t* bytes, size_t count);

}  // namespace qtl
