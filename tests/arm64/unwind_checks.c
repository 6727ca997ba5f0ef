/* A host's structured exception raised in the progress callback, caught by
 * the host's own frame-based handler around the call (as MSVC's __try and
 * Delphi's try build it): the interrupted call must leave nothing behind, no
 * file held open, no block allocated, null in the host's variables it had
 * set. The handler here is a function whose unwind data names it; it unwinds
 * the frames beneath (their unwind handlers run) and resumes after the call. */
#include <string.h>

#include "host.h"

enum { kHostException = 0xE0517401 };

typedef void (*GuardedBody)(void* argument);

/* Returns 0 when body(argument) returns, or the code of the structured
 * exception it raised, caught here. */
DWORD QtlTestCatching(GuardedBody body, void* argument);
extern char QtlTestResume[];

__asm__(
    "  .text\n"
    "  .p2align 2\n"
    "  .globl QtlTestCatching\n"
    "  .def QtlTestCatching; .scl 2; .type 32; .endef\n"
    "  .seh_proc QtlTestCatching\n"
    "QtlTestCatching:\n"
    "  .seh_handler QtlTestFrameHandler, @except\n"
    "  stp x29, x30, [sp, #-16]!\n"
    "  .seh_save_fplr_x 16\n"
    "  mov x29, sp\n"
    "  .seh_set_fp\n"
    "  .seh_endprologue\n"
    "  mov x9, x0\n"
    "  mov x0, x1\n"
    "  blr x9\n"
    "  mov w0, #0\n"
    "  .globl QtlTestResume\n"
    "QtlTestResume:\n" /* resumed here with x0 = the exception's code */
    "  .seh_startepilogue\n"
    "  ldp x29, x30, [sp], #16\n"
    "  .seh_save_fplr_x 16\n"
    "  .seh_endepilogue\n"
    "  ret\n"
    "  .seh_endproc\n");

EXCEPTION_DISPOSITION QtlTestFrameHandler(EXCEPTION_RECORD* exception, void* establisherFrame,
                                          CONTEXT* context, DISPATCHER_CONTEXT* dispatcher) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  RtlUnwindEx(establisherFrame, QtlTestResume, exception,
              (void*)(uintptr_t)exception->ExceptionCode, context, dispatcher->HistoryTable);
  return ExceptionContinueSearch; /* not reached */
}

typedef struct {
  const Plugin* plugin;
  const char* path; /* a file, or NULL: the bytes in memory */
  Bytes bytes;
  HLOCAL info, bits;
  int calls;
  HLOCAL infoSeen, bitsSeen; /* the host's variables at the raising call */
  int result;
} RaiseCall;

static int __stdcall RaisingCallback(int num, int denom, LONG_PTR lData) {
  (void)num;
  (void)denom;
  RaiseCall* call = (RaiseCall*)lData;
  if (++call->calls == 3) {
    call->infoSeen = call->info;
    call->bitsSeen = call->bits;
    RaiseException(kHostException, 0, 0, NULL);
  }
  return 0;
}

static void DecodeRaising(void* argument) {
  RaiseCall* call = argument;
  call->result =
      call->path != NULL
          ? call->plugin->GetPicture(call->path, 0, 0, &call->info, &call->bits, RaisingCallback,
                                     (LONG_PTR)call)
          : call->plugin->GetPicture((const char*)call->bytes.bytes, (LONG_PTR)call->bytes.size, 1,
                                     &call->info, &call->bits, RaisingCallback, (LONG_PTR)call);
}

void RunUnwindChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  char path[2 * MAX_PATH];
  strcpy(path, FixturePath("coded_stripes_640x480.qtl"));
  Bytes bytes = ReadFixture("coded_stripes_640x480.qtl");
  for (int fromFile = 1; fromFile >= 0 && bytes.bytes != NULL; --fromFile) {
    const char* source = fromFile ? "a file" : "memory";
    RaiseCall call;
    memset(&call, 0, sizeof call);
    call.plugin = &plugin;
    call.path = fromFile ? path : NULL;
    call.bytes = bytes;
    call.info = (HLOCAL)(uintptr_t)0x1234;
    call.bits = (HLOCAL)(uintptr_t)0x5678;
    call.result = -100;
    const DWORD caught = QtlTestCatching(DecodeRaising, &call);
    CHECK(caught == kHostException, "%s: the host's handler got 0x%lX", source,
          (unsigned long)caught);
    CHECK(call.result == -100, "%s: GetPicture returned %d past the exception", source,
          call.result);
    CHECK(call.calls == 3, "%s: the callback was called %d times", source, call.calls);
    CHECK(call.infoSeen != NULL && call.infoSeen != (HLOCAL)(uintptr_t)0x1234 &&
              call.bitsSeen != NULL && call.bitsSeen != (HLOCAL)(uintptr_t)0x5678,
          "%s: the blocks were not in the host's variables at the callback", source);
    CHECK(call.info == NULL && call.bits == NULL, "%s: the host's variables are %p and %p", source,
          (void*)call.info, (void*)call.bits);
    CHECK(call.infoSeen == NULL || LocalFlags(call.infoSeen) == LMEM_INVALID_HANDLE,
          "%s: the BITMAPINFO block is still allocated", source);
    CHECK(call.bitsSeen == NULL || LocalFlags(call.bitsSeen) == LMEM_INVALID_HANDLE,
          "%s: the pixel block is still allocated", source);
    if (fromFile) {
      const HANDLE exclusive =
          CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
      CHECK(exclusive != INVALID_HANDLE_VALUE, "the module left the file open");
      if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    }
  }
  FreeBytes(&bytes);
  /* The module works on after it. */
  HLOCAL info = NULL, bits = NULL;
  CHECK(plugin.GetPicture(path, 0, 0, &info, &bits, NULL, 0) == 0, "no decode after the exception");
  LocalFree(info);
  LocalFree(bits);
  UnloadPlugin(&plugin);
}
