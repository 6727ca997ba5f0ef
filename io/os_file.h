// The operating system's file services, as the byte sources use them. One
// implementation per platform: os_file_win32.cpp and os_file_posix.cpp.
#pragma once

#include <cstdint>

namespace qtl {

// A Windows HANDLE value, or a POSIX file descriptor.
using TOsHandle = intptr_t;
inline constexpr TOsHandle kNoOsHandle = -1;

// Opens an existing file for reading, granting no sharing: on Windows the open
// fails while another handle with data access to the file is open, and later
// opens for reading or writing fail while this one lasts. kNoOsHandle on failure.
TOsHandle OsOpenForReading(const char* fileName);
#if defined(_WIN32)
TOsHandle OsOpenForReading(const wchar_t* fileName);  // a UTF-16 name
#endif
void OsClose(TOsHandle handle);

// Reads up to `count` bytes at the handle's file pointer; a failed read
// delivers 0. Never reads more than `count` bytes.
int32_t OsRead(TOsHandle handle, void* buffer, int32_t count);

// Moves the file pointer (origin 0: start, 1: current, 2: end) and returns the
// new position, or -1 when the move fails (before the start, or past the
// largest offset the file system takes); a failed move leaves the pointer
// where it was.
int64_t OsSeek(TOsHandle handle, int64_t offset, int origin);

// The file's size, or -1 when the handle has none (a pipe, a device).
int64_t OsSize(TOsHandle handle);

}  // namespace qtl
