// The main of the Windows test programs: GoogleTest runs on a thread of its
// own, and the program ends once the threads it started have ended too.
//
// On Windows, GoogleTest keeps each thread's test results and traces in
// values that a watcher thread frees when that thread ends; it starts the
// watcher the first time the thread records anything (a skip, a failure, a
// trace). A watcher of the main thread is still waiting when the program
// exits, and Wine, ending a process while one of its threads waits in the
// server, now and then dies of a segmentation fault after every test has
// passed. The watcher of a thread of its own ends with that thread, before
// the program exits.
#include <windows.h>
// tlhelp32.h needs the types of windows.h, included first.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace {

struct TRun {
  int argc;
  char** argv;
  int result;
};

DWORD WINAPI RunTests(void* parameter) {
  TRun& run = *static_cast<TRun*>(parameter);
  testing::InitGoogleTest(&run.argc, run.argv);
  run.result = RUN_ALL_TESTS();
  return 0;
}

// The threads of this process other than the calling one.
std::vector<DWORD> OtherThreads() {
  std::vector<DWORD> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
        entry.th32ThreadID != GetCurrentThreadId()) {
      threads.push_back(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return threads;
}

// Waits, a bounded time in all, for the threads started since `before` was
// taken: GoogleTest's watchers end at once; a thread the system keeps for
// itself would not, and is left to the process's end.
void AwaitThreadsSince(const std::vector<DWORD>& before) {
  const ULONGLONG deadline = GetTickCount64() + 2000;
  for (const DWORD id : OtherThreads()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) continue;
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    CloseHandle(thread);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TRun run{argc, argv, 1};
  const std::vector<DWORD> before = OtherThreads();
  const HANDLE runner = CreateThread(nullptr, 0, &RunTests, &run, 0, nullptr);
  if (runner == nullptr) {
    RunTests(&run);
    return run.result;
  }
  WaitForSingleObject(runner, INFINITE);
  CloseHandle(runner);
  AwaitThreadsSince(before);
  return run.result;
}
