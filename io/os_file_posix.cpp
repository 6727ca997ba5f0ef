#include <fcntl.h>
#include <sys/stat.h>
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
// Only a regular file opens, as a file name does on Windows: the open does not
// wait for a FIFO's writer, and a directory, a FIFO or a device fails.
TOsHandle OsOpenForReading(const char* fileName) {
  int fd;
  do {
    fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoOsHandle;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return kNoOsHandle;
  }
  return fd;
}

void OsClose(TOsHandle handle) {
  close(AsDescriptor(handle));
}

// One read() delivers at most 0x7FFFF000 bytes on Linux, and fewer whenever it
// likes: it is repeated until the count is met, the file ends or it fails.
int32_t OsRead(TOsHandle handle, void* buffer, int32_t count) {
  if (count <= 0 || handle < 0 || handle > INT32_MAX) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t delivered = 0;
  const auto wanted = static_cast<size_t>(count);
  while (delivered < wanted) {
    const ssize_t got = read(AsDescriptor(handle), bytes + delivered, wanted - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<size_t>(got);
  }
  return static_cast<int32_t>(delivered);
}

static_assert(sizeof(off_t) == 8, "file offsets are 64-bit");

int64_t OsSeek(TOsHandle handle, int64_t offset, int origin) {
  if (handle < 0 || handle > INT32_MAX) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  const off_t position = lseek(AsDescriptor(handle), offset, kWhence[origin]);
  return position < 0 ? -1 : int64_t{position};
}

int64_t OsSize(TOsHandle handle) {
  struct stat status;
  if (handle < 0 || handle > INT32_MAX || fstat(AsDescriptor(handle), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return -1;
  }
  return int64_t{status.st_size};
}

}  // namespace qtl
