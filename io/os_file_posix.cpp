#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/os_file.h"

namespace qtl {

namespace {
int AsDescriptor(TOsHandle handle) {
  return static_cast<int>(handle);
}
}  // namespace

// POSIX has no share modes: an ordinary read-only open stands in for mode 0.
TOsHandle OsOpenForReading(const char* fileName) {
  int fd;
  do {
    fd = open(fileName, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoOsHandle : fd;
}

void OsClose(TOsHandle handle) {
  close(AsDescriptor(handle));
}

int32_t OsRead(TOsHandle handle, void* buffer, int32_t count) {
  if (count <= 0 || handle < 0 || handle > INT32_MAX) return 0;
  ssize_t delivered;
  do {
    delivered = read(AsDescriptor(handle), buffer, static_cast<size_t>(count));
  } while (delivered < 0 && errno == EINTR);
  return delivered < 0 ? 0 : static_cast<int32_t>(delivered);
}

intptr_t OsSeek(TOsHandle handle, intptr_t offset, int origin) {
  if (handle < 0 || handle > INT32_MAX) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  const off_t position = lseek(AsDescriptor(handle), offset, kWhence[origin]);
  return position < 0 ? -1 : static_cast<intptr_t>(position);
}

}  // namespace qtl
