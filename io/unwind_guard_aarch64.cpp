// Windows on ARM64: exceptions are dispatched by walking the stack through
// each function's unwind data (.pdata/.xdata), and a function's unwind data
// may name a handler, as on x86-64. QtlCallGuarded is written out here so that
// its frame and its unwind data are exactly known: its handler finds the
// clean-up in the frame while an exception unwinds through it, and lets the
// exception go on.
#include <stdint.h>
#include <windows.h>

#include "io/unwind_guard.h"

// Frame (x29 = sp after the prologue): 0 x29, 8 x30, 16 a mark, 24 `abandon`,
// 32 `context`, 40 padding. The mark finds the slots whether the system names
// the frame by its sp after the prologue or by the sp at entry (x29 + 48).
// The handler is named for dispatch too (@except): the assembler packs the
// unwind data of a function whose handler is for unwinding alone, and drops
// the handler; it declines every exception offered to it.
__asm__(
    "  .text\n"
    "  .p2align 2\n"
    "  .globl QtlCallGuarded\n"
    "  .def QtlCallGuarded; .scl 2; .type 32; .endef\n"
    "  .seh_proc QtlCallGuarded\n"
    "QtlCallGuarded:\n"
    "  .seh_handler QtlGuardHandler, @unwind, @except\n"
    "  stp x29, x30, [sp, #-48]!\n"
    "  .seh_save_fplr_x 48\n"
    "  mov x29, sp\n"
    "  .seh_set_fp\n"
    "  .seh_endprologue\n"
    "  movz x9, #0x5244\n"
    "  movk x9, #0x5541, lsl #16\n"
    "  movk x9, #0x4c47, lsl #32\n"
    "  movk x9, #0x5154, lsl #48\n"
    "  str x9, [x29, #16]\n"
    "  stp x1, x2, [x29, #24]\n"
    "  mov x9, x0\n"
    "  mov x0, x2\n"
    "  blr x9\n"
    "  .seh_startepilogue\n"
    "  ldp x29, x30, [sp], #48\n"
    "  .seh_save_fplr_x 48\n"
    "  .seh_endepilogue\n"
    "  ret\n"
    "  .seh_endproc\n");

namespace {

constexpr uint64_t kMark = 0x51544C4755415244u;  // "QTLGUARD"

// The frame's slots (mark, abandon, context), or null when neither way of
// naming the frame leads to them.
void** GuardSlots(void* establisherFrame) {
  auto* const frame = static_cast<char*>(establisherFrame);
  char* const candidates[] = {frame + 16, frame - 32};
  for (char* slots : candidates) {
    if (*reinterpret_cast<uint64_t*>(slots) == kMark) return reinterpret_cast<void**>(slots);
  }
  return nullptr;
}

}  // namespace

extern "C" EXCEPTION_DISPOSITION QtlGuardHandler(EXCEPTION_RECORD* exception,
                                                 void* establisherFrame, CONTEXT* /*context*/,
                                                 void* /*dispatcherContext*/) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    if (void** slots = GuardSlots(establisherFrame)) {
      const auto abandon = reinterpret_cast<qtl::TAbandonWork>(slots[1]);
      slots[1] = nullptr;  // once, even if the unwinding is restarted
      if (abandon != nullptr) abandon(slots[2]);
    }
  }
  return ExceptionContinueSearch;
}
