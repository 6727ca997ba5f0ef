/*
 * WriteWholeFile settles the name to write, checks what already stands there, fills a temporary
 * file and renames it. The path helpers answer only whether a name fits, and a false becomes
 * ENAMETOOLONG; the writing helpers return an errno value, 0 for success. The temporary file lies
 * in the target's own folder because rename cannot cross file systems.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/whole_file.h"

namespace qtl {

namespace {

// A name of at most PATH_MAX bytes, NUL-ended; false when it does not fit.
struct TPath {
  char text[PATH_MAX] = {};
};

bool Copy(TPath& into, const char* from) {
  const size_t length = std::strlen(from);
  if (length >= sizeof into.text) return false;
  std::memcpy(into.text, from, length + 1);
  return true;
}

// Where `path` is written: a symbolic link's target (also one not there yet).
bool WrittenAt(const char* path, TPath& target) {
  struct stat status;
  if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return Copy(target, path);
  // realpath fails for a link whose target does not exist yet; the code below then follows that
  // link one step by hand.
  if (realpath(path, target.text) != nullptr) return true;
  char link[PATH_MAX];
  // readlink adds no NUL, so one byte is kept back for it.
  const ssize_t length = readlink(path, link, sizeof link - 1);
  if (length <= 0) return Copy(target, path);
  link[length] = '\0';
  if (link[0] == '/') return Copy(target, link);
  const char* slash = std::strrchr(path, '/');
  // A relative link counts from the folder that holds it: "a/b/link" pointing to "../c" has folder
  // 4 and gives "a/b/../c".
  const size_t folder = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  if (folder + static_cast<size_t>(length) >= sizeof target.text) return false;
  std::memcpy(target.text, path, folder);
  std::memcpy(target.text + folder, link, static_cast<size_t>(length) + 1);
  return true;
}

// "FOLDER/.NAME.XXXXXX" for mkstemp, and the folder alone ("." for none).
bool TemporaryBeside(const TPath& target, TPath& temporary, TPath& folder) {
  const char* slash = std::strrchr(target.text, '/');
  // The length takes in the slash: "pics/a.qtl" gives 5, the temporary name "pics/.a.qtl.XXXXXX"
  // and the folder "pics/".
  const size_t folderLength = slash != nullptr ? static_cast<size_t>(slash - target.text) + 1 : 0;
  const char* name = target.text + folderLength;
  const int written = std::snprintf(temporary.text, sizeof temporary.text, "%.*s.%s.XXXXXX",
                                    static_cast<int>(folderLength), target.text, name);
  if (written < 0 || static_cast<size_t>(written) >= sizeof temporary.text) return false;
  if (folderLength == 0) return Copy(folder, ".");
  std::memcpy(folder.text, target.text, folderLength);
  folder.text[folderLength] = '\0';
  return true;
}

mode_t NewFileMode() {
  // The umask can be read only by setting it, so it is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int WriteAll(int fd, const uint8_t* bytes, size_t count) {
  size_t written = 0;
  while (written < count) {
    const ssize_t n = write(fd, bytes + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this a write that takes nothing would loop forever.
    if (n == 0) return ENOSPC;
    written += static_cast<size_t>(n);
  }
  return 0;
}

// The mode, the bytes and the disk's copy of them; closes the file.
int FillTemporary(int fd, const uint8_t* bytes, size_t count, const struct stat* old) {
  int error = 0;
  // mkostemp creates the file with mode 0600, whatever the old file had.
  if (fchmod(fd, old != nullptr ? old->st_mode & 07777 : NewFileMode()) != 0) error = errno;
  if (error == 0 && old != nullptr && geteuid() == 0) {
    if (fchown(fd, old->st_uid, old->st_gid) != 0) error = errno;
  }
  if (error == 0) error = WriteAll(fd, bytes, count);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int WriteWholeFile(const char* path, const uint8_t* bytes, size_t count) {
  TPath target;
  if (!WrittenAt(path, target)) return ENAMETOOLONG;
  struct stat old;
  const bool replacing = stat(target.text, &old) == 0;
  if (replacing) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EINVAL;
    // rename asks for write permission on the folder, not on the file, so a 0444 file would be
    // replaced without this test.
    if ((old.st_mode & 0222) == 0) return EACCES;
  }
  TPath temporary;
  TPath folder;
  if (!TemporaryBeside(target, temporary, folder)) return ENAMETOOLONG;
  // The X's are replaced in temporary.text itself, which then names the file for rename and
  // unlink.
  const int fd = mkostemp(temporary.text, O_CLOEXEC);
  if (fd < 0) return errno;
  int error = FillTemporary(fd, bytes, count, replacing ? &old : nullptr);
  if (error == 0 && rename(temporary.text, target.text) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.text);
    return error;
  }
  // The rename reaches the disk with the folder.
  const int folderFd = open(folder.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a failure here is not reported.
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return 0;
}

}  // namespace qtl
