/* The depth of the caller's stack that each export takes: hosts call from
 * threads they create, some with small stacks, and their progress callbacks
 * need stack of their own, so no export may take more than 4 KiB, the
 * system's functions it calls and the small callback included. Measured by
 * painting: the stack below the caller is filled with a pattern, the export
 * runs, and the lowest byte that changed marks its depth (a small thread
 * would prove nothing under Wine, which gives every thread at least 1 MiB).
 * ARM64 frames differ from x86-64 ones, so the same promise is measured here
 * again. */
#include <string.h>

#include "host.h"

enum { kPainted = 128 * 1024, kAllowed = 4 * 1024 };

typedef struct {
  const Plugin* plugin;
  char codedPath[2 * MAX_PATH];
  char rawPath[2 * MAX_PATH];
  wchar_t codedWide[MAX_PATH];
  Bytes coded;
  int result;
} StackContext;

typedef void (*StackCall)(StackContext* context);

static int __stdcall GoOn(int num, int denom, LONG_PTR lData) {
  (void)num;
  (void)denom;
  ++*(int*)lData;
  return 0;
}

/* The bytes below this function's frame that `call` changed, painted once
 * with each of two patterns (a byte written with the pattern's own value
 * cannot hide the depth then). */
__attribute__((noinline)) static size_t DepthOf(StackCall call, StackContext* context) {
  volatile uint8_t marker = 0;
  volatile uint8_t* const top = (volatile uint8_t*)((uintptr_t)&marker - 256);
  size_t deepest = 0;
  const uint8_t patterns[2] = {0xA5, 0x3C};
  for (int k = 0; k < 2; ++k) {
    volatile uint8_t* p = top;
    for (size_t i = 0; i < kPainted; ++i) *--p = patterns[k]; /* downwards, as the stack grows */
    call(context);
    size_t lowest = 0;
    for (size_t i = kPainted; i > 0; --i) {
      if (top[-(ptrdiff_t)i] != patterns[k]) {
        lowest = i;
        break;
      }
    }
    if (lowest + 256 > deepest) deepest = lowest + 256;
  }
  return deepest;
}

static void FreeBlocks(HLOCAL info, HLOCAL bits) {
  if (info != NULL) LocalFree(info);
  if (bits != NULL) LocalFree(bits);
}

static void CodedFileCallback(StackContext* c) {
  HLOCAL info = NULL, bits = NULL;
  int calls = 0;
  c->result = c->plugin->GetPicture(c->codedPath, 0, 0, &info, &bits, GoOn, (LONG_PTR)&calls);
  FreeBlocks(info, bits);
}
static void CodedFile(StackContext* c) {
  HLOCAL info = NULL, bits = NULL;
  c->result = c->plugin->GetPicture(c->codedPath, 0, 0, &info, &bits, NULL, 0);
  FreeBlocks(info, bits);
}
static void CodedWideFile(StackContext* c) {
  HLOCAL info = NULL, bits = NULL;
  c->result = c->plugin->GetPictureW(c->codedWide, 0, 0, &info, &bits, NULL, 0);
  FreeBlocks(info, bits);
}
static void CodedMemoryCallback(StackContext* c) {
  HLOCAL info = NULL, bits = NULL;
  int calls = 0;
  c->result = c->plugin->GetPicture((const char*)c->coded.bytes, (LONG_PTR)c->coded.size, 1, &info,
                                    &bits, GoOn, (LONG_PTR)&calls);
  FreeBlocks(info, bits);
}
static void RawFileCallback(StackContext* c) {
  HLOCAL info = NULL, bits = NULL;
  int calls = 0;
  c->result = c->plugin->GetPicture(c->rawPath, 0, 0, &info, &bits, GoOn, (LONG_PTR)&calls);
  FreeBlocks(info, bits);
}
static void CodedMemory(StackContext* c) {
  HLOCAL info = NULL, bits = NULL;
  c->result = c->plugin->GetPicture((const char*)c->coded.bytes, (LONG_PTR)c->coded.size, 1, &info,
                                    &bits, NULL, 0);
  FreeBlocks(info, bits);
}
static void InfoMemory(StackContext* c) {
  PictureInfo info;
  c->result =
      c->plugin->GetPictureInfo((const char*)c->coded.bytes, (LONG_PTR)c->coded.size, 1, &info);
  if (c->result == 0) LocalFree(info.hInfo);
}
static void InfoFile(StackContext* c) {
  PictureInfo info;
  c->result = c->plugin->GetPictureInfo(c->codedPath, 0, 0, &info);
  if (c->result == 0) LocalFree(info.hInfo);
}
static void SupportedByHandle(StackContext* c) {
  const HANDLE file = CreateFileA(c->codedPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
  c->result = c->plugin->IsSupported(NULL, (DWORD_PTR)file) == 1 ? 0 : -2;
  CloseHandle(file);
}

void RunStackChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  static StackContext context;
  context.plugin = &plugin;
  strcpy(context.codedPath, FixturePath("coded_stripes_640x480.qtl"));
  strcpy(context.rawPath, FixturePath("raw_300x2.qtl"));
  MultiByteToWideChar(CP_ACP, 0, context.codedPath, -1, context.codedWide, MAX_PATH);
  context.coded = ReadFixture("coded_stripes_640x480.qtl");
  if (context.coded.bytes == NULL) return;
  static const struct {
    const char* name;
    StackCall call;
  } kCases[] = {
      {"GetPicture, coded file, callback", CodedFileCallback},
      {"GetPicture, coded file, no callback", CodedFile},
      {"GetPictureW, coded file, no callback", CodedWideFile},
      {"GetPicture, coded memory, callback", CodedMemoryCallback},
      {"GetPicture, coded memory, no callback", CodedMemory},
      {"GetPicture, raw file, callback", RawFileCallback},
      {"GetPictureInfo, file", InfoFile},
      {"GetPictureInfo, memory", InfoMemory},
      {"IsSupported, by handle", SupportedByHandle},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    context.result = -3;
    const size_t depth = DepthOf(kCases[i].call, &context);
    CHECK(context.result == 0, "%s: the call gives %d", kCases[i].name, context.result);
    CHECK(depth <= kAllowed, "%s takes %lu bytes of stack, more than %d", kCases[i].name,
          (unsigned long)depth, kAllowed);
    printf("%s: %lu bytes of stack\n", kCases[i].name, (unsigned long)depth);
  }
  FreeBytes(&context.coded);
  UnloadPlugin(&plugin);
}
