// 64-bit: a function whose unwind data names an exception handler. When the
// dispatcher offers it an exception, the handler unwinds the frames beneath
// it (RtlUnwindEx calls their unwind handlers) and resumes at the label after
// the call, with the function's own stack and registers.
#include "frame_handler.h"

// Frame after the prologue (the establisher frame): 0..31 the callee's home
// area, 32 the code of a caught exception, 40 padding.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl QtlTestCatching\n"
    "  .def QtlTestCatching; .scl 2; .type 32; .endef\n"
    "  .seh_proc QtlTestCatching\n"
    "QtlTestCatching:\n"
    "  subq $56, %rsp\n"
    "  .seh_stackalloc 56\n"
    "  .seh_handler QtlTestFrameHandler, @except\n"
    "  .seh_endprologue\n"
    "  movq $0, 32(%rsp)\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  callq *%rax\n"
    "  nop\n"
    "  .globl QtlTestResume\n"
    "QtlTestResume:\n"
    "  movl 32(%rsp), %eax\n"
    "  addq $56, %rsp\n"
    "  ret\n"
    "  .seh_endproc\n");

extern "C" DWORD QtlTestCatching(qtltest::TGuardedBody body, void* argument);
extern "C" char QtlTestResume[];

extern "C" EXCEPTION_DISPOSITION QtlTestFrameHandler(EXCEPTION_RECORD* exception,
                                                     void* establisherFrame, CONTEXT* context,
                                                     DISPATCHER_CONTEXT* dispatcher) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  *reinterpret_cast<DWORD64*>(static_cast<char*>(establisherFrame) + 32) = exception->ExceptionCode;
  RtlUnwindEx(establisherFrame, QtlTestResume, exception, nullptr, context,
              dispatcher->HistoryTable);
  return ExceptionContinueSearch;  // not reached
}

namespace qtltest {

DWORD CallCatchingStructured(TGuardedBody body, void* argument) {
  return QtlTestCatching(body, argument);
}

}  // namespace qtltest
