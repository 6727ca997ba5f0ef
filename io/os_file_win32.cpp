#include <windows.h>

#include "io/os_file.h"

namespace qtl {

namespace {

HANDLE AsHandle(TOsHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

TOsHandle AsOsHandle(HANDLE file) {
  return file == INVALID_HANDLE_VALUE ? kNoOsHandle : reinterpret_cast<TOsHandle>(file);
}

// The bytes between the file pointer and the end of the file, in `left`;
// false when the handle has no size (a pipe, a device).
bool BytesLeft(HANDLE file, uint64_t& left) {
  LARGE_INTEGER size, position, zero;
  zero.QuadPart = 0;
  if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, zero, &position, FILE_CURRENT)) {
    return false;
  }
  left = size.QuadPart > position.QuadPart ? uint64_t(size.QuadPart - position.QuadPart) : 0;
  return true;
}

}  // namespace

TOsHandle OsOpenForReading(const char* fileName) {
  return AsOsHandle(CreateFileA(fileName, GENERIC_READ, /*dwShareMode=*/0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

TOsHandle OsOpenForReading(const wchar_t* fileName) {
  return AsOsHandle(CreateFileW(fileName, GENERIC_READ, /*dwShareMode=*/0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

void OsClose(TOsHandle handle) {
  CloseHandle(AsHandle(handle));
}

int32_t OsRead(TOsHandle handle, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // A large read usually goes into the fresh pages of a new block, whose first
  // touch costs far more inside ReadFile than outside it (under Wine, three
  // times as much). So each page gets one write access first that leaves its
  // byte as it is; a plain read and write back would fault twice, the read
  // mapping the shared zero page first. Only what the file can still deliver
  // is asked for and touched: a short file that claims a huge picture commits
  // none of it (Wine's ReadFile touches every page it is given).
  if (count >= 256 * 1024) {
    uint64_t left = 0;
    if (BytesLeft(AsHandle(handle), left)) {
      if (left < uint64_t(count)) count = static_cast<int32_t>(left);
      auto* bytes = static_cast<uint8_t*>(buffer);
      for (size_t i = 0; i < size_t(count); i += 4096) {
        __atomic_fetch_or(bytes + i, 0, __ATOMIC_RELAXED);
      }
    }
  }
  DWORD delivered = 0;
  if (!ReadFile(AsHandle(handle), buffer, static_cast<DWORD>(count), &delivered, nullptr)) return 0;
  return static_cast<int32_t>(delivered);
}

int64_t OsSeek(TOsHandle handle, int64_t offset, int origin) {
  LARGE_INTEGER distance, after;
  distance.QuadPart = offset;
  // Fails for a move before the start, leaving the pointer where it was.
  if (!SetFilePointerEx(AsHandle(handle), distance, &after, static_cast<DWORD>(origin))) return -1;
  return after.QuadPart;
}

int64_t OsSize(TOsHandle handle) {
  LARGE_INTEGER size;
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK || !GetFileSizeEx(AsHandle(handle), &size)) {
    return -1;
  }
  return size.QuadPart;
}

}  // namespace qtl
