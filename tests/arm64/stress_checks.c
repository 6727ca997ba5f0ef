/* Eight threads decoding at once, and the module loaded and unloaded 2000
 * times with the host's thread-local slots, handles and memory flat. */
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "manifest.h"

/* --- Threads ---------------------------------------------------------------------- */

enum { kThreads = 8, kRounds = 10, kPictures = 4 };

/* One picture's encoded input and the pixel block it must decode to. Both are read once by
   RunThreadChecks and shared by the threads, which only read them. */
typedef struct {
  Bytes file, bits;
} ThreadPicture;

/* One thread's input and its results. A thread writes nothing here but its own two counters, and
   the starting thread reads those after the wait, so no lock is needed. */
typedef struct {
  const Plugin* plugin;
  const ThreadPicture* pictures;
  /* A copy of each picture's file for this thread alone: the module's open
   * grants no sharing, so threads that opened one file would fail each other. */
  char paths[kPictures][MAX_PATH];
  int index;
  /* Counted in the thread and reported after it ends. A decode that returns an error counts under
     failures alone, as its pixels are never compared. */
  int mismatches;
  int failures;
} ThreadWork;

/* The handle is closed before returning, because a share mode of 0 would keep the module from
   opening the copy. A short write counts as a failure. */
static BOOL WriteWholeFile(const char* path, const Bytes* bytes) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes->bytes, (DWORD)bytes->size, &written, NULL) && written == bytes->size;
  CloseHandle(file);
  return ok;
}

/* The sizes must match exactly, and comparing them first keeps memcmp inside the block. LocalLock
   turns the handle into a pointer, which a moveable block's handle is not. */
static int SameBlock(HLOCAL block, const Bytes* expected) {
  if (LocalSize(block) != expected->size) return 0;
  const void* bytes = LocalLock(block);
  const int same = bytes != NULL && memcmp(bytes, expected->bytes, expected->size) == 0;
  LocalUnlock(block);
  return same;
}

/* Each thread makes 10 rounds * 4 pictures * 2 sources = 80 decodes, so the eight together make
   640. */
static DWORD WINAPI DecodeAll(LPVOID argument) {
  ThreadWork* work = argument;
  for (int round = 0; round < kRounds; ++round) {
    /* Thread 1 takes the pictures as 1, 2, 3, 0. Threads 0 and 4 share one order, so the same
       picture can be decoded by two threads at once as well. */
    for (int p = 0; p < kPictures; ++p) {
      /* Each thread starts with another picture, so that different ones overlap. */
      const int which = (p + work->index) % kPictures;
      const ThreadPicture* picture = &work->pictures[which];
      /* The third argument selects the source: with 0 the first is a path and the second an
         offset, with 1 they are the bytes in memory and their count. */
      for (int fromFile = 0; fromFile < 2; ++fromFile) {
        HLOCAL info = NULL, bits = NULL;
        const int code =
            fromFile
                ? work->plugin->GetPicture(work->paths[which], 0, 0, &info, &bits, NULL, 0)
                : work->plugin->GetPicture((const char*)picture->file.bytes,
                                           (LONG_PTR)picture->file.size, 1, &info, &bits, NULL, 0);
        if (code != 0) {
          ++work->failures;
          continue;
        }
        if (!SameBlock(bits, &picture->bits)) ++work->mismatches;
        LocalFree(info);
        LocalFree(bits);
      }
    }
  }
  return 0;
}

/* The plugin and the pictures live in this stack frame while the threads hold pointers to them, so
   the frame must not be left between starting the threads and the end of the wait. */
void RunThreadChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  /* Parallel to kFiles: entry p names the expected pixels, NAME.bits, for file p. The two need
     separate tables because example_yuuyake.bits belongs to yuuyake.qtl. */
  static const char* const kNames[kPictures] = {"coded_stripes_640x480", "coded_300x40",
                                                "raw_300x2", "example_yuuyake"};
  static const char* const kFiles[kPictures] = {"coded_stripes_640x480.qtl", "coded_300x40.qtl",
                                                "raw_300x2.qtl", "yuuyake.qtl"};
  ThreadPicture pictures[kPictures];
  for (int p = 0; p < kPictures; ++p) {
    char name[96];
    pictures[p].file = ReadFixture(kFiles[p]);
    strcpy(name, kNames[p]);
    strcat(name, ".bits");
    pictures[p].bits = ReadFixture(name);
    if (pictures[p].file.bytes == NULL || pictures[p].bits.bytes == NULL) return;
  }
  /* Static, so that more than 8 KB of paths stay off the stack. */
  static ThreadWork work[kThreads];
  HANDLE threads[kThreads];
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  for (int t = 0; t < kThreads; ++t) {
    memset(&work[t], 0, sizeof work[t]);
    work[t].plugin = &plugin;
    work[t].pictures = pictures;
    work[t].index = t;
    for (int p = 0; p < kPictures; ++p) {
      /* _snprintf writes no terminator when it cuts the text off. The limit of MAX_PATH - 1 leaves
         the last byte as the memset set it, zero. The thread number and process id keep threads
         and simultaneous runs apart. */
      _snprintf(work[t].paths[p], MAX_PATH - 1, "%sqtl_arm64_thread%d_%lu_%s", folder, t,
                (unsigned long)GetCurrentProcessId(), kFiles[p]);
      CHECK(WriteWholeFile(work[t].paths[p], &pictures[p].file), "cannot write %s",
            work[t].paths[p]);
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = CreateThread(NULL, 0, DecodeAll, &work[t], 0, NULL);
    CHECK(threads[t] != NULL, "cannot start thread %d", t);
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (int t = 0; t < kThreads; ++t) {
    CloseHandle(threads[t]);
    for (int p = 0; p < kPictures; ++p) DeleteFileA(work[t].paths[p]);
    CHECK(work[t].failures == 0, "thread %d: %d decodes failed", t, work[t].failures);
    CHECK(work[t].mismatches == 0, "thread %d: %d decodes gave other pixels", t,
          work[t].mismatches);
  }
  for (int p = 0; p < kPictures; ++p) {
    FreeBytes(&pictures[p].file);
    FreeBytes(&pictures[p].bits);
  }
  /* Comes after the wait, since the threads run the module's code. */
  UnloadPlugin(&plugin);
}

/* --- Load and unload ----------------------------------------------------------- */

enum { kWarmUpCycles = 50, kCycles = 2000 };

typedef struct {
  DWORD nextTlsIndex;
  uintptr_t nextHandle;
  SIZE_T committedPrivate;
} ProcessUsage;

/* The process's committed private memory, region by region. (The process
 * counters of Wine under qemu report qemu's own memory, whose code cache
 * grows each time a module's code is translated anew after a reload.) */
static SIZE_T CommittedPrivateBytes(void) {
  /* MEM_PRIVATE leaves out mapped files and module images, so the module's own image does not
     count. VirtualQuery fails past the last user address, which ends the walk. */
  SIZE_T total = 0;
  const uint8_t* address = NULL;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const uint8_t* next = (const uint8_t*)region.BaseAddress + region.RegionSize;
    /* Stops the walk if the next address wraps around or does not advance. */
    if (next <= address) break;
    address = next;
  }
  return total;
}

static ProcessUsage MeasureProcess(void) {
  ProcessUsage usage;
  /* Taken and given back at once: only the index matters. A slot that is still held cannot be
     handed out again, so the index found here moves on. The event below does the same for handles. */
  usage.nextTlsIndex = TlsAlloc();
  TlsFree(usage.nextTlsIndex);
  const HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  usage.nextHandle = (uintptr_t)event;
  CloseHandle(event);
  usage.committedPrivate = CommittedPrivateBytes();
  return usage;
}

typedef struct {
  char missing[MAX_PATH];
  char path[2 * MAX_PATH];
  Bytes valid, truncated, broken;
} CycleData;

/* A nonzero return asks the decoder to stop, and GetPicture then returns 1, as Cycle expects. */
static int __stdcall StopAtOnce(int num, int denom, LONG_PTR lData) {
  (void)num;
  (void)denom;
  (void)lData;
  return 1;
}

/* One cycle: load, calls that fail inside the module, decodes, unload. The
 * first thing that went wrong, or NULL. */
static const char* Cycle(const CycleData* data) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return "cannot load the module";
  const char* failure = NULL;
  /* Values that are neither null nor real handles, so the null checks after the truncated picture
     prove that the module itself cleared both variables. */
  HLOCAL info = (HLOCAL)(uintptr_t)0x1234, bits = (HLOCAL)(uintptr_t)0x5678;
  PictureInfo pi;
  /* Each call runs only if all those before it went as expected. The codes are 8 for a file that
     cannot be opened, 6 for data that ends early, 3 for broken data and 1 for a stop. */
  if (plugin.GetPicture(data->missing, 0, 0, &info, &bits, NULL, 0) != 8) {
    failure = "GetPicture on a missing file";
  } else if (plugin.GetPictureInfo(data->missing, 0, 0, &pi) != 8) {
    failure = "GetPictureInfo on a missing file";
  } else if (plugin.GetPicture((const char*)data->truncated.bytes, (LONG_PTR)data->truncated.size,
                               1, &info, &bits, NULL, 0) != 6 ||
             info != NULL || bits != NULL) {
    failure = "GetPicture on memory that ends too early";
  } else if (plugin.GetPicture((const char*)data->broken.bytes, (LONG_PTR)data->broken.size, 1,
                               &info, &bits, NULL, 0) != 3) {
    failure = "GetPicture on broken data";
  } else if (plugin.GetPicture((const char*)data->valid.bytes, (LONG_PTR)data->valid.size, 1, &info,
                               &bits, StopAtOnce, 0) != 1 ||
             info != NULL || bits != NULL) {
    failure = "a stop request";
  } else if (plugin.GetPicture(data->path, 0, 0, &info, &bits, NULL, 0) != 0) {
    failure = "GetPicture from a file";
  } else if (LocalFree(info) != NULL || LocalFree(bits) != NULL) {
    /* LocalFree returns NULL when it succeeds and the handle when it fails. */
    failure = "LocalFree (file)";
  } else if (plugin.GetPicture((const char*)data->valid.bytes, (LONG_PTR)data->valid.size, 1, &info,
                               &bits, NULL, 0) != 0) {
    failure = "GetPicture from memory";
  } else if (LocalFree(info) != NULL || LocalFree(bits) != NULL) {
    failure = "LocalFree (memory)";
  } else if (plugin.GetPictureInfo(data->path, 0, 0, &pi) != 0 || LocalFree(pi.hInfo) != NULL) {
    /* pi.hInfo is read only after a return of 0, because pi starts uninitialized. */
    failure = "GetPictureInfo";
  }
  /* Reached after a failure too, so a failed cycle does not keep the module loaded. */
  UnloadPlugin(&plugin);
  return failure;
}

/* The measures see what a leaking module would lose, at the size it would lose it. */
static void CheckTheMeasures(void) {
  /* Holds one 1 KiB block per cycle, 2,048,000 bytes in all, against the threshold of 1,048,576
     that RunLifecycleChecks uses too, plus one slot and one event. */
  const ProcessUsage before = MeasureProcess();
  static HLOCAL blocks[kCycles];
  for (int i = 0; i < kCycles; ++i) blocks[i] = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 1024);
  const DWORD slot = TlsAlloc();
  const HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  const ProcessUsage during = MeasureProcess();
  CHECK(during.nextTlsIndex != before.nextTlsIndex, "a held TLS slot is not seen");
  CHECK(during.nextHandle > before.nextHandle, "a held handle is not seen");
  CHECK(during.committedPrivate >= before.committedPrivate + 1024 * 1024,
        "2000 blocks of 1 KiB are not seen: %lu -> %lu", (unsigned long)before.committedPrivate,
        (unsigned long)during.committedPrivate);
  TlsFree(slot);
  CloseHandle(event);
  for (int i = 0; i < kCycles; ++i) LocalFree(blocks[i]);
}

/* The blocks are the host's: they outlive the module. */
static void CheckBlocksOutliveTheModule(const Bytes* file, const Bytes* bits) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  HLOCAL info = NULL, pixels = NULL;
  PictureInfo pi;
  const int code =
      plugin.GetPicture((const char*)file->bytes, (LONG_PTR)file->size, 1, &info, &pixels, NULL, 0);
  const int infoCode =
      plugin.GetPictureInfo((const char*)file->bytes, (LONG_PTR)file->size, 1, &pi);
  /* Unloads before any block is examined, so that the checks below use the blocks without the
     module. */
  UnloadPlugin(&plugin);
  CHECK(code == 0 && infoCode == 0, "decoding before the unload: %d, %d", code, infoCode);
  if (code != 0 || infoCode != 0) return;
  CHECK(GetModuleHandleA(PluginPath()) == NULL, "the module stays loaded");
  BlockEquals(pixels, bits, "pixel", "after the unload");
  /* 1064 is the 40-byte header plus 256 palette entries of 4 bytes. */
  CHECK(LocalSize(info) == 1064 && LocalSize(pi.hInfo) > 0, "the blocks after the unload");
  CHECK(LocalFree(info) == NULL && LocalFree(pixels) == NULL && LocalFree(pi.hInfo) == NULL,
        "LocalFree after the unload");
}

/* The measures are tested first, since flat numbers after the cycles mean nothing if a leak would
   not show in them. */
void RunLifecycleChecks(void) {
  CheckTheMeasures();
  {
    Bytes file = ReadFixture("coded_37x9.qtl");
    Bytes bits = ReadFixture("coded_37x9.bits");
    if (file.bytes != NULL && bits.bytes != NULL) CheckBlocksOutliveTheModule(&file, &bits);
    FreeBytes(&file);
    FreeBytes(&bits);
  }
  CycleData data;
  GetTempPathA(MAX_PATH, data.missing);
  strcat(data.missing, "qtl_arm64_missing.qtl");
  /* Removes a file of that name that may be lying there, as Cycle needs the open to fail. */
  DeleteFileA(data.missing);
  strcpy(data.path, FixturePath("coded_37x9.qtl"));
  data.valid = ReadFixture("coded_37x9.qtl");
  /* Ends 40 bytes into the block header, after the blocks were allocated, so the module has
     something to release. The width_0 picture is refused before any allocation. */
  data.truncated = ReadFixture("ends_in_block_header.qtl");
  data.broken = ReadFixture("width_0.qtl");
  if (!data.valid.bytes || !data.truncated.bytes || !data.broken.bytes) return;

  /* If something else held the module, unloading in Cycle would only drop a reference and the
     cycles would never really reload it. */
  CHECK(GetModuleHandleA(PluginPath()) == NULL, "the module is loaded before the cycles");
  /* Lets one-time growth, such as the heap's, happen before the baseline is taken. */
  for (int i = 0; i < kWarmUpCycles; ++i) {
    const char* failure = Cycle(&data);
    CHECK(failure == NULL, "warm-up cycle %d: %s", i, failure);
    if (failure != NULL) return;
  }
  const ProcessUsage before = MeasureProcess();
  for (int i = 0; i < kCycles; ++i) {
    const char* failure = Cycle(&data);
    if (failure != NULL) {
      CHECK(0, "cycle %d: %s", i, failure);
      return;
    }
  }
  CHECK(GetModuleHandleA(PluginPath()) == NULL, "the module stays loaded");
  const ProcessUsage after = MeasureProcess();
  /* Without the first condition, running out of slots both times would pass as equal. */
  CHECK(before.nextTlsIndex != TLS_OUT_OF_INDEXES && after.nextTlsIndex == before.nextTlsIndex,
        "TLS slots lost: the next free index went from %lu to %lu", before.nextTlsIndex,
        after.nextTlsIndex);
  /* Handle values are multiples of 4; allow a few for the system's own. */
  CHECK(after.nextHandle <= before.nextHandle + 4 * 4, "handles lost: 0x%lX -> 0x%lX",
        (unsigned long)before.nextHandle, (unsigned long)after.nextHandle);
  /* Over 2000 cycles the 1 MiB allowance comes to about 524 bytes each, so losing even one 1 KiB
     block per cycle exceeds it. A total of 0 would mean that the walk found nothing. */
  CHECK(before.committedPrivate != 0 &&
            after.committedPrivate < before.committedPrivate + 1024 * 1024,
        "committed private memory %lu -> %lu", (unsigned long)before.committedPrivate,
        (unsigned long)after.committedPrivate);
  FreeBytes(&data.valid);
  FreeBytes(&data.truncated);
  FreeBytes(&data.broken);
}
