#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/tool_files.h"

namespace qtl::tools {

namespace {

// The temporary file being written, which an interrupt removes before the
// program ends. (A tool writes one file at a time.)
char gTemporary[PATH_MAX];
volatile sig_atomic_t gWriting = 0;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int signal) {
  if (gWriting != 0) unlink(gTemporary);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// Once: an interrupt removes the temporary file. A signal that was ignored
// when the program started (nohup) stays ignored.
void CatchInterrupts() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (const int signal : kInterrupts) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

// Interrupts wait while the temporary file comes and goes from the record.
class TInterruptsHeld {
 public:
  TInterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kInterrupts) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~TInterruptsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  TInterruptsHeld(const TInterruptsHeld&) = delete;
  TInterruptsHeld& operator=(const TInterruptsHeld&) = delete;

 private:
  sigset_t before_;
};

bool Fail(TFileFailure& failure, TFileTrouble trouble, int error = 0) {
  failure.trouble = trouble;
  failure.reason = error != 0 ? std::strerror(error) : "";
  return false;
}

// The kind of file a name stands for, as a trouble when it is no regular file.
TFileTrouble KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return TFileTrouble::Folder;
  if (!S_ISREG(status.st_mode)) return TFileTrouble::NotRegular;
  return TFileTrouble::None;
}

// Where a name is written: a symbolic link's target, also one not there yet.
std::string WrittenAt(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return path;
  target[length] = '\0';
  return target[0] == '/' ? std::string(target) : FolderOf(path) + target;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// 0 when all of `bytes` went into the file, else the system's error.
int WriteAll(int fd, const TBytes& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    written += static_cast<size_t>(n);
  }
  return 0;
}

// Gives the temporary file its mode (the replaced file's, `old`, or a new
// file's), its bytes, and the disk's copy of them; closes it. 0, or the
// system's error.
int FillTemporary(int fd, const TBytes& bytes, const struct stat* old) {
  int error = 0;
  if (fchmod(fd, old != nullptr ? old->st_mode & 07777 : NewFileMode()) != 0) error = errno;
  // Root keeps a replaced file's owner; anyone else's file is their own.
  if (error == 0 && old != nullptr && geteuid() == 0) {
    if (fchown(fd, old->st_uid, old->st_gid) != 0) error = errno;
  }
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

TFileIdentity IdentityOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return {};
  return {true, uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

bool ReadInputFile(const std::string& path, TBytes& bytes, TFileFailure& failure) {
  // The kind first, so that a FIFO or a device is never opened at all.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return Fail(failure, TFileTrouble::CannotOpen, errno);
  if (const TFileTrouble kind = KindOf(status); kind != TFileTrouble::None) {
    return Fail(failure, kind);
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(failure, TFileTrouble::CannotOpen, errno);
  // It may have changed between the two looks.
  if (fstat(fd, &status) != 0 || KindOf(status) != TFileTrouble::None) {
    close(fd);
    return Fail(failure, S_ISDIR(status.st_mode) ? TFileTrouble::Folder : TFileTrouble::NotRegular);
  }
  bytes.clear();
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return Fail(failure, TFileTrouble::CannotRead, error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return true;
}

bool WriteOutputFile(const std::string& path, const TBytes& bytes, TFileFailure& failure) {
  const std::string target = WrittenAt(path);
  struct stat old;
  const bool replacing = stat(target.c_str(), &old) == 0;
  if (replacing) {
    if (const TFileTrouble kind = KindOf(old); kind != TFileTrouble::None) {
      return Fail(failure, kind);
    }
    if ((old.st_mode & 0222) == 0) return Fail(failure, TFileTrouble::ReadOnly);
  }
  const std::string temporary = FolderOf(target) + "." + BaseName(target) + ".XXXXXX";
  if (temporary.size() >= sizeof gTemporary) {
    return Fail(failure, TFileTrouble::CannotWrite, ENAMETOOLONG);
  }
  CatchInterrupts();
  int fd;
  {
    TInterruptsHeld held;
    std::memcpy(gTemporary, temporary.c_str(), temporary.size() + 1);
    fd = mkstemp(gTemporary);
    if (fd < 0) return Fail(failure, TFileTrouble::CannotWrite, errno);
    gWriting = 1;
  }
  int error = FillTemporary(fd, bytes, replacing ? &old : nullptr);
  if (error == 0 && rename(gTemporary, target.c_str()) != 0) error = errno;
  {
    TInterruptsHeld held;
    if (error != 0) unlink(gTemporary);
    gWriting = 0;
  }
  if (error != 0) return Fail(failure, TFileTrouble::CannotWrite, error);
  // The rename itself reaches the disk with the folder.
  const int folder = open(FolderOf(target).empty() ? "." : FolderOf(target).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace qtl::tools
