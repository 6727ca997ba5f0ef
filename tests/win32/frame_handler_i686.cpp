// 32-bit: a registration record on the fs:[0] chain. When the dispatcher
// offers it an exception, the handler unwinds the chain down to its own
// record (RtlUnwind calls each newer handler with the unwinding flag and
// unlinks it) and jumps back into CallCatchingStructured's frame.
#include "frame_handler.h"

namespace qtltest {
namespace {

struct THostRecord {
  THostRecord* previous;
  void* handler;
  void* resume[5];  // __builtin_setjmp's buffer
  DWORD code;
};

THostRecord* ChainHead() {
  THostRecord* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(THostRecord* head) {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl HostFrameHandler(EXCEPTION_RECORD* exception,
                                                          void* establisherFrame, CONTEXT*, void*) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  THostRecord* volatile record = static_cast<THostRecord*>(establisherFrame);
  record->code = exception->ExceptionCode;
  RtlUnwind(record, nullptr, exception, nullptr);
  __builtin_longjmp(record->resume, 1);
}

}  // namespace

__attribute__((noinline)) DWORD CallCatchingStructured(TGuardedBody body, void* argument) {
  THostRecord record{};
  record.previous = ChainHead();
  record.handler = reinterpret_cast<void*>(&HostFrameHandler);
  if (__builtin_setjmp(record.resume) == 0) {
    SetChainHead(&record);
    body(argument);
    SetChainHead(record.previous);
    return 0;
  }
  // Back from the handler: the chain ends in our record again.
  SetChainHead(record.previous);
  return record.code;
}

}  // namespace qtltest
