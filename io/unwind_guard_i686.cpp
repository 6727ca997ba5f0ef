// 32-bit Windows: a frame handler on the thread's fs:[0] chain, as every
// frame-based handler of the host (MSVC's __try and C++ try, Delphi's try)
// is one. The dispatcher calls the handlers on the chain from the newest;
// ours declines the exception, and when the host's handler unwinds the chain
// to its own frame, ours is called once more, with the unwinding flag, and
// cleans up.
#include <windows.h>

#include "io/unwind_guard.h"

namespace {

// The system's registration record (prev, handler), extended by what the
// handler needs; the handler is given the record's address.
struct TGuardRecord {
  TGuardRecord* previous;
  void* handler;
  qtl::TAbandonWork abandon;
  void* context;
};

extern "C" EXCEPTION_DISPOSITION __cdecl QtlGuardHandler(EXCEPTION_RECORD* exception,
                                                         void* establisherFrame,
                                                         CONTEXT* /*context*/,
                                                         void* /*dispatcherContext*/) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    auto* record = static_cast<TGuardRecord*>(establisherFrame);
    const qtl::TAbandonWork abandon = record->abandon;
    record->abandon = nullptr;  // once, even if the unwinding is restarted
    if (abandon != nullptr) abandon(record->context);
  }
  return ExceptionContinueSearch;
}

TGuardRecord* ChainHead() {
  TGuardRecord* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(TGuardRecord* head) {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

}  // namespace

extern "C" __attribute__((noinline)) int QtlCallGuarded(qtl::TGuardedWork work,
                                                        qtl::TAbandonWork abandon, void* context) {
  TGuardRecord record{ChainHead(), reinterpret_cast<void*>(&QtlGuardHandler), abandon, context};
  SetChainHead(&record);
  const int result = work(context);
  SetChainHead(record.previous);
  return result;
}
