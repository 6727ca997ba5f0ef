#include <windows.h>

#include "io/os_file.h"

namespace qtl {

namespace {
HANDLE AsHandle(TOsHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
}  // namespace

TOsHandle OsOpenForReading(const char* fileName) {
  const HANDLE file = CreateFileA(fileName, GENERIC_READ, /*dwShareMode=*/0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoOsHandle : reinterpret_cast<TOsHandle>(file);
}

void OsClose(TOsHandle handle) {
  CloseHandle(AsHandle(handle));
}

int32_t OsRead(TOsHandle handle, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  DWORD delivered = 0;
  if (!ReadFile(AsHandle(handle), buffer, static_cast<DWORD>(count), &delivered, nullptr)) return 0;
  return static_cast<int32_t>(delivered);
}

int32_t OsSeek(TOsHandle handle, int32_t offset, int origin) {
  // With no high part the distance is a signed 32-bit value; a move before
  // the start fails with INVALID_SET_FILE_POINTER, which reads as -1.
  return static_cast<int32_t>(
      SetFilePointer(AsHandle(handle), offset, nullptr, static_cast<DWORD>(origin)));
}

}  // namespace qtl
