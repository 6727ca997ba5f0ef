/*
 * Carries out whole-file reading and all-or-nothing writing with the Win32 file calls. A write
 * goes into a new file beside the target, is flushed and closed, and then takes the target's name
 * in a single move. The name of the file in progress sits in gTemporary and gWriting tells whether
 * it counts, because the console handler sees only these globals. That shared state allows one
 * write at a time in a process. Errors travel as Win32 codes until Fail turns them into the
 * caller's TFileFailure.
 */
#include <windows.h>

#include <cstring>

#include "tools/tool_files.h"
#include "tools/wide_text_win32.h"

namespace qtl::tools {

namespace {

// The temporary file being written, which Ctrl-C or closing the console
// removes before the program ends. (A tool writes one file at a time.)
wchar_t gTemporary[32768];
// 1 from the creation of the temporary file until its move or removal, else 0. Changed only by
// interlocked calls, since the system runs the console handler on a thread of its own.
volatile LONG gWriting = 0;

BOOL WINAPI OnInterrupt(DWORD /*event*/) {
  // The swap from 1 to 0 is one step, so either this thread or WriteOutputFile gets the 1 and
  // calls DeleteFileW, not both.
  if (InterlockedCompareExchange(&gWriting, 0, 1) == 1) DeleteFileW(gTemporary);
  return FALSE;  // the program ends as it would have
}

void CatchInterrupts() {
  // A second registration would put the handler in the system's list twice. It stays installed
  // between writes, where gWriting is 0 and it does nothing.
  static bool caught = false;
  if (caught) return;
  caught = true;
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

// Returns false so that a caller can fail in one statement. With error 0, as for a folder or a
// read-only file, the reason stays empty.
bool Fail(TFileFailure& failure, TFileTrouble trouble, DWORD error = 0) {
  failure.trouble = trouble;
  failure.reason = error != 0 ? SystemReason(error) : "";
  return false;
}

// Sole owner of a handle from CreateFileW, which signals failure with INVALID_HANDLE_VALUE and not
// with null. Close resets the handle to that value, so the destructor after an explicit Close does
// nothing.
class THandle {
 public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    const bool closed = !Valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// A name in the target's folder that no file has yet.
std::wstring TemporaryNameFor(const std::wstring& target, unsigned attempt) {
  // For target out\a.qtl, process 1234 and attempt 0 this gives out\.a.qtl.1234-0.tmp. The same
  // folder means the same volume, so the later move is a rename and no copy.
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
  return folder + L"." + name + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(attempt) + L".tmp";
}

// 0 when all of `bytes` reached the disk through `file`, else the error.
DWORD WriteAll(HANDLE file, const TBytes& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes a 32-bit count, so a large vector goes out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr)) return GetLastError();
    // Success without progress would otherwise loop forever.
    if (done == 0) return ERROR_DISK_FULL;
    written += done;
  }
  return FlushFileBuffers(file) ? 0 : GetLastError();
}

}  // namespace

TFileIdentity IdentityOf(const std::string& path) {
  // Access 0 asks only for the file's data about itself, and full sharing avoids a clash with
  // other openers. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  THandle file(CreateFileW(WideOf(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) return {};
  return {true, info.dwVolumeSerialNumber,
          uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

bool ReadInputFile(const std::string& path, TBytes& bytes, TFileFailure& failure) {
  const std::wstring wide = WideOf(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Fail(failure, TFileTrouble::CannotOpen, GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(failure, TFileTrouble::Folder);
  // Sharing for reading only keeps writers out while the file is read; a file already open for
  // writing fails here as CannotOpen.
  THandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Fail(failure, TFileTrouble::CannotOpen, GetLastError());
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return Fail(failure, TFileTrouble::NotRegular);
  // Cleared only now, so a refusal above leaves the caller's bytes alone, while a read error below
  // can leave a part of the file in them.
  bytes.clear();
  uint8_t chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) {
      return Fail(failure, TFileTrouble::CannotRead, GetLastError());
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return true;
}

bool WriteOutputFile(const std::string& path, const TBytes& bytes, TFileFailure& failure) {
  const std::wstring target = WideOf(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (replacing) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(failure, TFileTrouble::Folder);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(failure, TFileTrouble::ReadOnly);
  }
  CatchInterrupts();
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  // CREATE_NEW refuses a name already in use, and only that error moves on to the next number.
  // Another error, such as a missing folder, ends the loop at once.
  for (unsigned attempt = 0; created == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temporary = TemporaryNameFor(target, attempt);
    if (temporary.size() >= sizeof gTemporary / sizeof gTemporary[0]) {
      return Fail(failure, TFileTrouble::CannotWrite, ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(gTemporary, temporary.c_str(), (temporary.size() + 1) * sizeof(wchar_t));
    created = CreateFileW(gTemporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    return Fail(failure, TFileTrouble::CannotWrite, GetLastError());
  }
  // Raised only when gTemporary names a file this call created; during the loop it may name
  // somebody else's, which the handler must not delete.
  InterlockedExchange(&gWriting, 1);
  THandle file(created);
  DWORD error = WriteAll(file.Get(), bytes);
  // Close stands first in the condition so that it runs after a failed write too. The file was
  // opened without sharing, and an open handle would block both the move and the deletion below.
  if (!file.Close() && error == 0) error = GetLastError();
  // A replaced file's attributes go to the new one (read-only was refused).
  if (error == 0 && replacing) SetFileAttributesW(gTemporary, attributes);
  if (error == 0 && !MoveFileExW(gTemporary, target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (InterlockedExchange(&gWriting, 0) == 1 && error != 0) DeleteFileW(gTemporary);
  if (error != 0) return Fail(failure, TFileTrouble::CannotWrite, error);
  return true;
}

}  // namespace qtl::tools
