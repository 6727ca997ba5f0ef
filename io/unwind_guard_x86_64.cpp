// 64-bit Windows: exceptions are dispatched by walking the stack through each
// function's unwind data (.pdata/.xdata), and a function's unwind data may
// name a handler. QtlCallGuarded is written out here so that its frame and its
// unwind data are exactly known: its handler is called only while an
// exception unwinds through it (@unwind), finds the clean-up in the frame and
// lets the unwinding go on.
#include <windows.h>

#include "io/unwind_guard.h"

// Frame, after the prologue (the establisher frame): 0..31 the callee's
// register home area, 32 `abandon`, 40 `context`, 48 padding that keeps rsp
// a multiple of 16 at the call.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl QtlCallGuarded\n"
    "  .def QtlCallGuarded; .scl 2; .type 32; .endef\n"
    "  .seh_proc QtlCallGuarded\n"
    "QtlCallGuarded:\n"
    "  subq $56, %rsp\n"
    "  .seh_stackalloc 56\n"
    "  .seh_handler QtlGuardHandler, @unwind\n"
    "  .seh_endprologue\n"
    "  movq %rdx, 32(%rsp)\n"
    "  movq %r8, 40(%rsp)\n"
    "  movq %rcx, %rax\n"
    "  movq %r8, %rcx\n"
    "  callq *%rax\n"
    "  nop\n"  // the return address stays inside the function, as unwinding expects
    "  addq $56, %rsp\n"
    "  ret\n"
    "  .seh_endproc\n");

extern "C" EXCEPTION_DISPOSITION QtlGuardHandler(EXCEPTION_RECORD* exception,
                                                 void* establisherFrame, CONTEXT* /*context*/,
                                                 void* /*dispatcherContext*/) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    auto* slots = reinterpret_cast<void**>(static_cast<char*>(establisherFrame) + 32);
    const auto abandon = reinterpret_cast<qtl::TAbandonWork>(slots[0]);
    slots[0] = nullptr;  // once, even if the unwinding is restarted
    if (abandon != nullptr) abandon(slots[1]);
  }
  return ExceptionContinueSearch;
}
