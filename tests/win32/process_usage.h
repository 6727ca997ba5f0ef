// What a leaking module would use up in the host process: thread-local slots,
// handles and committed memory, read before and after many load/unload cycles.
#pragma once

#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <cstdint>

struct TProcessUsage {
  DWORD nextTlsIndex;
  uintptr_t nextHandle;
  SIZE_T pagefileUsage;
  SIZE_T privateUsage;
};

inline TProcessUsage MeasureProcess() {
  TProcessUsage usage{};
  usage.nextTlsIndex = TlsAlloc();
  TlsFree(usage.nextTlsIndex);
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  usage.nextHandle = reinterpret_cast<uintptr_t>(event);
  CloseHandle(event);
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(),
                          reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine fills PagefileUsage but reports PrivateUsage as 0; Windows fills both.
  usage.pagefileUsage = counters.PagefileUsage;
  usage.privateUsage = counters.PrivateUsage;
  return usage;
}
