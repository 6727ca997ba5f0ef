/* GetPictureInfo and GetPicture: every picture of the fixtures from every
 * source (a file at an offset, memory; ANSI and UTF-16 names, a Japanese one
 * among them), the broken files, the failures that need no fault injection,
 * and the progress callback. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "manifest.h"

/* Values that are neither null nor handles the module gave out. Set before a call, they tell
   variables left alone from variables set to null. */
#define INFO_SENTINEL ((HLOCAL)(uintptr_t)0x1234)
#define BITS_SENTINEL ((HLOCAL)(uintptr_t)0x5678)

/* The fixture's full path as UTF-16, in `out` (MAX_PATH characters). */
static void WidePath(const char* name, wchar_t* out) {
  /* The length -1 converts the terminator too, so out is a complete string. */
  MultiByteToWideChar(CP_ACP, 0, FixturePath(name), -1, out, MAX_PATH);
}

/* A copy of `bytes` under a name of Japanese characters (not in the ANSI code
 * page unless it is 932) in the temporary folder. */
static BOOL WriteJapaneseNamedFile(const Bytes* bytes, wchar_t* path) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  /* The process id keeps runs at the same time from sharing a file. The underscore also ends the
     escape \x3051; a hexadecimal digit in its place would be read as part of the character. */
  _snwprintf(path, MAX_PATH - 1, L"%ls\x5915\x713c\x3051_%lu.qtl", folder,
             (unsigned long)GetCurrentProcessId());
  /* _snwprintf writes no terminator when the text is cut, so one is set here. */
  path[MAX_PATH - 1] = 0;
  /* CREATE_ALWAYS empties a file left by an earlier run under the same process id. */
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes->bytes, (DWORD)bytes->size, &written, NULL) && written == bytes->size;
  CloseHandle(file);
  return ok;
}

/* The outcome of one GetPicture call, with a label of its source for the messages. CheckPicture
   uses one variable again and again: ExpectPicture frees both blocks after a success, and the next
   call fills the handles anew. */
typedef struct {
  const char* source;
  int code;
  HLOCAL info;
  HLOCAL bits;
} Decoded;

/* Takes over the blocks of a successful call: compares them with the fixture's expected bytes and
   frees them, so the caller must not use the handles afterwards. */
static void ExpectPicture(const Decoded* d, const PictureCase* c, const Bytes* bmi,
                          const Bytes* bits) {
  char what[160];
  _snprintf(what, sizeof what - 1, "%s from %s", c->name, d->source);
  what[sizeof what - 1] = 0;
  CHECK(d->code == 0, "%s: GetPicture gives %d", what, d->code);
  /* After a failure the handles may never have been set, so they are neither read nor freed. */
  if (d->code != 0) return;
  BlockEquals(d->info, bmi, "BITMAPINFO", what);
  BlockEquals(d->bits, bits, "pixel", what);
  CHECK(LocalFree(d->info) == NULL && LocalFree(d->bits) == NULL, "%s: LocalFree", what);
}

/* Checks one GetPictureInfo result and frees its text block. The expected size comes from the
   BITMAPINFO fixture and the depth from pictures.txt, so the same numbers are checked against
   GetPicture's own output. */
static void ExpectInfo(int code, const PictureInfo* info, const char* source, const PictureCase* c,
                       const Bytes* bmi, const Bytes* text) {
  CHECK(code == 0, "%s from %s: GetPictureInfo gives %d", c->name, source, code);
  if (code != 0) return;
  /* The width is at byte 4 of the BITMAPINFO and the height at byte 8, both little-endian: 80 02
     00 00 is 640. The top byte is cast first, since shifting it as an int could overflow when the
     value is negative. */
  const LONG width = (LONG)(bmi->bytes[4] | bmi->bytes[5] << 8 | bmi->bytes[6] << 16 |
                            (uint32_t)bmi->bytes[7] << 24);
  const LONG height = (LONG)(bmi->bytes[8] | bmi->bytes[9] << 8 | bmi->bytes[10] << 16 |
                             (uint32_t)bmi->bytes[11] << 24);
  CHECK(info->left == 0 && info->top == 0 && info->x_density == 0 && info->y_density == 0,
        "%s from %s: position or density not 0", c->name, source);
  CHECK(info->width == width && info->height == height && info->colorDepth == c->colorDepth,
        "%s from %s: %ld x %ld, %d bits, not %ld x %ld, %d", c->name, source, info->width,
        info->height, info->colorDepth, width, height, c->colorDepth);
  BlockEquals(info->hInfo, text, "comment text", c->name);
  /* LocalFree returns NULL on success, so this also proves that the text is a block from the local
     heap. */
  CHECK(LocalFree(info->hInfo) == NULL, "%s: LocalFree of the text", c->name);
}

/* --- The progress callback ------------------------------------------------------ */

typedef struct {
  int calls;
  /* Counted from 1: with 2, the second call asks for the stop. */
  int stopAt; /* 0: never */
  /* Each pair is numerator, then denominator. */
  int first[2], last[2];
  int denominators; /* the calls whose denominator differs from the first's */
  int backwards;    /* the calls whose numerator went down */
  int wrongData;
} CallbackLog;

/* lData is the log's address with its high bits flipped: a module that cut
 * it to 32 bits, or changed it, would be seen. */
#define LDATA_MASK ((LONG_PTR)0x5A5A000000000000)

/* Keeps the first and latest report and counts irregular ones in between, so that CheckCallback
   can judge the whole sequence afterwards without storing it. */
static int __stdcall Recording(int num, int denom, LONG_PTR lData) {
  CallbackLog* log = (CallbackLog*)(lData ^ LDATA_MASK);
  if (log->calls == 0) {
    log->first[0] = num;
    log->first[1] = denom;
  } else {
    log->denominators += denom != log->first[1];
    /* Compares with the previous call, so it must run before last is overwritten below. A repeated
       numerator is accepted; just a drop counts. */
    log->backwards += num < log->last[0];
  }
  log->last[0] = num;
  log->last[1] = denom;
  ++log->calls;
  /* The count already includes this call. A nonzero result is the request to stop. */
  return log->stopAt != 0 && log->calls == log->stopAt;
}

/* Raw pictures report (0, 100) and (100, 100) and cannot be stopped; coded
 * ones report every unit, from (0, N) to (N, N), and stop when asked. */
static void CheckCallback(const Plugin* plugin, const PictureCase* c, const Bytes* file,
                          const Bytes* bits) {
  /* In memory there is no offset argument: the pointer moves to the picture and the size shrinks
     by the same amount. */
  const char* data = (const char*)file->bytes + c->offset;
  const LONG_PTR size = (LONG_PTR)file->size - c->offset;
  CallbackLog log;
  memset(&log, 0, sizeof log);
  HLOCAL info = INFO_SENTINEL, pixels = BITS_SENTINEL;
  int code =
      plugin->GetPicture(data, size, 1, &info, &pixels, Recording, (LONG_PTR)&log ^ LDATA_MASK);
  CHECK(code == 0, "%s with a callback: %d", c->name, code);
  if (code == 0) {
    LocalFree(info);
    LocalFree(pixels);
  }
  /* For coded pictures the denominator N is the size of the expected pixel block in bytes. */
  const int n = (int)bits->size;
  if (!c->coded) {
    CHECK(log.calls == 2 && log.first[0] == 0 && log.first[1] == 100 && log.last[0] == 100 &&
              log.last[1] == 100,
          "%s: raw data reported %d calls, (%d, %d) to (%d, %d)", c->name, log.calls, log.first[0],
          log.first[1], log.last[0], log.last[1]);
  } else {
    CHECK(log.calls >= 2 && log.first[0] == 0 && log.first[1] == n && log.last[0] == n &&
              log.last[1] == n && log.denominators == 0 && log.backwards == 0,
          "%s: coded data reported %d calls, (%d, %d) to (%d, %d)", c->name, log.calls,
          log.first[0], log.first[1], log.last[0], log.last[1]);
  }
  /* The second run starts with a clean log, and asks for the stop at the second report. */
  memset(&log, 0, sizeof log);
  log.stopAt = 2;
  info = INFO_SENTINEL;
  pixels = BITS_SENTINEL;
  code = plugin->GetPicture(data, size, 1, &info, &pixels, Recording, (LONG_PTR)&log ^ LDATA_MASK);
  if (c->coded) {
    /* The stop must give code 1, both variables null, and no further report: a third call would
       show in log.calls. */
    CHECK(code == 1 && info == NULL && pixels == NULL && log.calls == 2,
          "%s: a stop request gives %d after %d calls", c->name, code, log.calls);
  } else {
    /* The second report of a raw picture is already its last, (100, 100). The stop request is
       ignored, so the picture arrives whole and must be freed. */
    CHECK(code == 0 && log.calls == 2, "%s: raw data was stopped (%d)", c->name, code);
    if (code == 0) {
      LocalFree(info);
      LocalFree(pixels);
    }
  }
}

/* --- The pictures ---------------------------------------------------------------- */

static void CheckPicture(const Plugin* plugin, const PictureCase* c) {
  /* Loads the expected results of one case, then decodes the same picture from each source and
     compares. All the sources must give identical blocks. */
  char name[160];
  _snprintf(name, sizeof name - 1, "%s.bmi", c->name);
  Bytes bmi = ReadFixture(name);
  _snprintf(name, sizeof name - 1, "%s.bits", c->name);
  Bytes bits = ReadFixture(name);
  /* The comment as the system's code page gives it. */
  _snprintf(name, sizeof name - 1, "%s.932.txt", c->name);
  /* The variant for code page 932 is tried just when that page is active. A case without such a
     file falls back to the plain .txt. */
  FILE* probe = GetACP() == 932 ? fopen(FixturePath(name), "rb") : NULL;
  if (probe != NULL)
    fclose(probe);
  else
    _snprintf(name, sizeof name - 1, "%s.txt", c->name);
  Bytes text = ReadFixture(name);
  Bytes file = ReadFixture(c->file);
  /* The four reads come before this jump because the cleanup at done frees all four, whichever of
     them failed. */
  if (!bmi.bytes || !bits.bytes || !text.bytes || !file.bytes) goto done;

  char path[2 * MAX_PATH];
  /* A copy of its own, which stays valid whatever later FixturePath calls return. */
  strcpy(path, FixturePath(c->file));
  wchar_t widePath[MAX_PATH];
  WidePath(c->file, widePath);
  wchar_t japanese[MAX_PATH];
  /* A view into file, not a block of its own: it must not be freed, and it ends with file. */
  Bytes at = {file.bytes + c->offset, file.size - (size_t)c->offset};
  /* Wine keeps file names in the Linux locale's character set, and the
   * Japanese locale (the one that makes the code page 932) is not installed
   * in the root: names outside ASCII are for the run in the UTF-8 locale. */
  const BOOL japaneseNames = GetACP() != 932;
  /* The copy starts at the picture itself, so the calls that use this name pass offset 0 even when
     the case has another offset. */
  const BOOL haveJapanese = japaneseNames && WriteJapaneseNamedFile(&at, japanese);
  CHECK(!japaneseNames || haveJapanese, "%s: cannot write a file with a Japanese name", c->name);

  const char* memory = (const char*)file.bytes + c->offset;
  const LONG_PTR size = (LONG_PTR)file.size - c->offset;
  Decoded d;
  d.source = "a file at its offset";
  d.code = plugin->GetPicture(path, c->offset, 0, &d.info, &d.bits, NULL, 0);
  ExpectPicture(&d, c, &bmi, &bits);
  d.source = "memory";
  d.code = plugin->GetPicture(memory, size, 1, &d.info, &d.bits, NULL, 0);
  ExpectPicture(&d, c, &bmi, &bits);
  d.source = "a UTF-16 file name";
  d.code = plugin->GetPictureW(widePath, c->offset, 0, &d.info, &d.bits, NULL, 0);
  ExpectPicture(&d, c, &bmi, &bits);
  d.source = "memory, through GetPictureW";
  /* With flag 1 the first argument is the data itself, so the wide-character pointer type is just
     a cast. */
  d.code = plugin->GetPictureW((const wchar_t*)memory, size, 1, &d.info, &d.bits, NULL, 0);
  ExpectPicture(&d, c, &bmi, &bits);
  /* A picture further into its file would not be found at the start, so those cases skip this. */
  if (c->offset == 0) {
    /* A start offset the file pointer cannot take reads from the start. */
    d.source = "a file at offset -1";
    d.code = plugin->GetPicture(path, -1, 0, &d.info, &d.bits, NULL, 0);
    ExpectPicture(&d, c, &bmi, &bits);
  }
  if (haveJapanese) {
    d.source = "a Japanese file name";
    d.code = plugin->GetPictureW(japanese, 0, 0, &d.info, &d.bits, NULL, 0);
    ExpectPicture(&d, c, &bmi, &bits);
  }

  PictureInfo info;
  /* The fill makes a field that the call forgot to write differ from the expected 0. It is
     repeated before each call, so that no earlier result can stand in for a missing one. */
  memset(&info, 0xAB, sizeof info);
  ExpectInfo(plugin->GetPictureInfo(path, c->offset, 0, &info), &info, "a file", c, &bmi, &text);
  memset(&info, 0xAB, sizeof info);
  ExpectInfo(plugin->GetPictureInfo(memory, size, 1, &info), &info, "memory", c, &bmi, &text);
  memset(&info, 0xAB, sizeof info);
  ExpectInfo(plugin->GetPictureInfoW(widePath, c->offset, 0, &info), &info, "a UTF-16 name", c,
             &bmi, &text);
  if (haveJapanese) {
    memset(&info, 0xAB, sizeof info);
    ExpectInfo(plugin->GetPictureInfoW(japanese, 0, 0, &info), &info, "a Japanese name", c, &bmi,
               &text);
    /* Removes the temporary file and checks the module as well: deletion fails while a handle that
       does not share delete access is open. */
    CHECK(DeleteFileW(japanese), "%s: the module left the Japanese-named file open", c->name);
  }
  CheckCallback(plugin, c, &file, &bits);
done:
  FreeBytes(&bmi);
  FreeBytes(&bits);
  FreeBytes(&text);
  FreeBytes(&file);
}

/* The run for code page 932 must see it, or it would check nothing more. */
void RunPictureChecksCp932(void) {
  CHECK(GetACP() == 932, "the ANSI code page is %u, not 932", GetACP());
  if (GetACP() == 932) RunPictureChecks();
}

void RunPictureChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  PictureCase* cases = NULL;
  const int count = ReadPictureCases(&cases);
  /* An empty or unreadable list would run no case and so report nothing wrong; the minimum
     prevents that. */
  CHECK(count >= 10, "only %d pictures in the fixtures", count);
  for (int i = 0; i < count; ++i) CheckPicture(&plugin, &cases[i]);
  /* With no cases the pointer is null, which free accepts. */
  free(cases);
  UnloadPlugin(&plugin);
}

/* --- Broken files ---------------------------------------------------------------- */

static void ExpectFailure(const BrokenCase* c, const char* source, int code, HLOCAL info,
                          HLOCAL bits) {
  /* Two kinds of failure are told apart: before any allocation the caller's variables keep their
     sentinels, and later both are null. The caller must therefore set the sentinels again before
     each call. */
  CHECK(code == c->code, "%s from %s: GetPicture gives %d, not %d", c->name, source, code, c->code);
  if (c->allocates) {
    CHECK(info == NULL && bits == NULL, "%s from %s: the variables were not set to null", c->name,
          source);
  } else {
    CHECK(info == INFO_SENTINEL && bits == BITS_SENTINEL, "%s from %s: the variables were touched",
          c->name, source);
  }
}

/* Every prefix of a small raw file in memory: too short to be a picture
 * (nothing allocated), cut in the block header or the pixels (both blocks
 * freed), whole. Every shortened coded file ends too early. */
static void CheckPrefixes(const Plugin* plugin) {
  Bytes raw = ReadFixture("raw_1x1.qtl");
  Bytes coded = ReadFixture("coded_37x9.qtl");
  if (raw.bytes == NULL || coded.bytes == NULL) return;
  /* The limits below depend on this exact size. */
  CHECK(raw.size == 1316, "raw_1x1.qtl has %lu bytes, not 1316", (unsigned long)raw.size);
  int wrong = 0;
  for (size_t length = 0; length <= raw.size; ++length) {
    HLOCAL info = INFO_SENTINEL, bits = BITS_SENTINEL;
    const int code =
        plugin->GetPicture((const char*)raw.bytes, (LONG_PTR)length, 1, &info, &bits, NULL, 0);
    int right;
    /* Lengths 0 to 1183 must give code 3, 1184 to 1315 code 6, and 1316 success. */
    if (length < 1184) {
      right = code == 3 && info == INFO_SENTINEL && bits == BITS_SENTINEL;
    } else if (length < raw.size) {
      right = code == 6 && info == NULL && bits == NULL;
    } else {
      /* Freeing is part of the test here, and it also keeps the successful call from leaking. */
      right = code == 0 && LocalFree(info) == NULL && LocalFree(bits) == NULL;
    }
    /* The counter goes up for each wrong length, but just the first five are printed; the total
       follows after the loop. */
    if (!right && wrong++ < 5)
      FAIL("the first %lu bytes of raw_1x1.qtl give %d", (unsigned long)length, code);
  }
  CHECK(wrong == 0, "%d prefixes of raw_1x1.qtl gave the wrong result", wrong);
  wrong = 0;
  /* Starts at the length from which a cut file gives code 6 instead of 3, and stops one byte short
     of the whole file. */
  for (size_t length = 1184; length < coded.size; ++length) {
    HLOCAL info = INFO_SENTINEL, bits = BITS_SENTINEL;
    const int code =
        plugin->GetPicture((const char*)coded.bytes, (LONG_PTR)length, 1, &info, &bits, NULL, 0);
    if (!(code == 6 && info == NULL && bits == NULL) && wrong++ < 5) {
      FAIL("the first %lu bytes of coded_37x9.qtl give %d", (unsigned long)length, code);
    }
  }
  CHECK(wrong == 0, "%d shortened coded files gave the wrong result", wrong);
  FreeBytes(&raw);
  FreeBytes(&coded);
}

/* GetPictureInfo tests nothing: a short source reads as zeros. */
static void CheckShortSourcesForInfo(const Plugin* plugin) {
  /* The expected text is what follows the first three bytes: "QTLhello" gives "hello", while three
     bytes or fewer give an empty text. The sizes are explicit, so the literals' terminators are
     not part of the source. */
  static const struct {
    const char* bytes;
    size_t size;
    const char* text;
  } kCases[] = {{"QTLhello", 8, "hello"}, {"QTL", 3, ""}, {"Q", 1, ""}, {"", 0, ""}};
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    PictureInfo info;
    memset(&info, 0xAB, sizeof info);
    const int code = plugin->GetPictureInfo(kCases[i].bytes, (LONG_PTR)kCases[i].size, 1, &info);
    /* Size fields read as zeros give 0 x 0, and the depth is still reported as 8. */
    CHECK(code == 0 && info.width == 0 && info.height == 0 && info.colorDepth == 8,
          "GetPictureInfo of %lu bytes: %d, %ld x %ld, %d bits", (unsigned long)kCases[i].size,
          code, info.width, info.height, info.colorDepth);
    if (code != 0) continue;
    /* Borrows the literal, with the const cast away, so it must not go to FreeBytes. */
    const Bytes text = {(uint8_t*)kCases[i].text, strlen(kCases[i].text)};
    BlockEquals(info.hInfo, &text, "comment text", "a short source");
    LocalFree(info.hInfo);
  }
}

/* Runs each listed file through three sources, which must fail alike, then the tests that build
   their own broken input by shortening. */
void RunBrokenChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  BrokenCase* cases = NULL;
  const int count = ReadBrokenCases(&cases);
  CHECK(count >= 10, "only %d broken files in the fixtures", count);
  for (int i = 0; i < count; ++i) {
    const BrokenCase* c = &cases[i];
    Bytes file = ReadFixture(c->file);
    char path[2 * MAX_PATH];
    strcpy(path, FixturePath(c->file));
    wchar_t widePath[MAX_PATH];
    WidePath(c->file, widePath);
    HLOCAL info = INFO_SENTINEL, bits = BITS_SENTINEL;
    int code = plugin.GetPicture(path, 0, 0, &info, &bits, NULL, 0);
    ExpectFailure(c, "a file", code, info, bits);
    /* The call before may have set both variables to null, which would hide whether this one
       touches them. */
    info = INFO_SENTINEL;
    bits = BITS_SENTINEL;
    code = plugin.GetPictureW(widePath, 0, 0, &info, &bits, NULL, 0);
    ExpectFailure(c, "a UTF-16 name", code, info, bits);
    /* In memory: a copy of just the file's bytes, so that nothing follows them. */
    uint8_t* exact = malloc(file.size > 0 ? file.size : 1);
    /* An empty file has nothing to copy, but the one-byte block above still gives the module a
       real pointer with size 0. */
    if (file.size > 0) memcpy(exact, file.bytes, file.size);
    info = INFO_SENTINEL;
    bits = BITS_SENTINEL;
    code = plugin.GetPicture((const char*)exact, (LONG_PTR)file.size, 1, &info, &bits, NULL, 0);
    ExpectFailure(c, "memory", code, info, bits);
    free(exact);
    FreeBytes(&file);
  }
  free(cases);
  CheckPrefixes(&plugin);
  CheckShortSourcesForInfo(&plugin);
  UnloadPlugin(&plugin);
}

/* --- Failures without fault injection ------------------------------------------- */

static void CheckUnopenable(const Plugin* plugin) {
  char missing[MAX_PATH];
  GetTempPathA(MAX_PATH, missing);
  strcat(missing, "qtl_arm64_no_such_file.qtl");
  /* Removes a leftover of that name, so that the file is certain to be missing. */
  DeleteFileA(missing);
  const char* held = FixturePath("raw_13x7.qtl");
  char heldPath[2 * MAX_PATH];
  strcpy(heldPath, held);
  /* The host holds the file open: the module's open grants no sharing. */
  const HANDLE holder = CreateFileA(heldPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(holder != INVALID_HANDLE_VALUE, "cannot hold %s open", heldPath);
  /* Both must look the same to the host: code 8 from all four functions. */
  const char* paths[] = {missing, heldPath};
  for (int i = 0; i < 2; ++i) {
    const char* what = i == 0 ? "a missing file" : "a file the host holds open";
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, paths[i], -1, wide, MAX_PATH);
    HLOCAL info = INFO_SENTINEL, bits = BITS_SENTINEL;
    CHECK(plugin->GetPicture(paths[i], 0, 0, &info, &bits, NULL, 0) == 8 && info == INFO_SENTINEL &&
              bits == BITS_SENTINEL,
          "GetPicture on %s", what);
    /* No reset is needed before this call: the check above has just required both sentinels to be
       intact. */
    CHECK(plugin->GetPictureW(wide, 0, 0, &info, &bits, NULL, 0) == 8 && info == INFO_SENTINEL &&
              bits == BITS_SENTINEL,
          "GetPictureW on %s", what);
    PictureInfo pi;
    memset(&pi, 0xAB, sizeof pi);
    /* The structure was filled with 0xAB, so a null hInfo shows that the module cleared it
       although it failed. A host that frees it regardless then does no harm. */
    CHECK(plugin->GetPictureInfo(paths[i], 0, 0, &pi) == 8 && pi.hInfo == NULL,
          "GetPictureInfo on %s", what);
    memset(&pi, 0xAB, sizeof pi);
    CHECK(plugin->GetPictureInfoW(wide, 0, 0, &pi) == 8 && pi.hInfo == NULL,
          "GetPictureInfoW on %s", what);
  }
  /* Must come before the decode below, which expects the same path to open now. */
  CloseHandle(holder);
  /* Released, it opens; and the module closes it again after reading. */
  HLOCAL info = NULL, bits = NULL;
  CHECK(plugin->GetPicture(heldPath, 0, 0, &info, &bits, NULL, 0) == 0,
        "the released file does not decode");
  /* If the decode failed, the handles may still be null, which LocalFree accepts. */
  LocalFree(info);
  LocalFree(bits);
  /* Share mode 0 makes this open fail if a handle to the file is still open for reading, which is
     how a handle the module kept would show. */
  const HANDLE exclusive =
      CreateFileA(heldPath, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(exclusive != INVALID_HANDLE_VALUE, "the module left the file open");
  if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

/* Counts its calls through lData instead of failing on the spot, so one check after a loop covers
   all the calls made in it. */
static int __stdcall NeverCalled(int num, int denom, LONG_PTR lData) {
  (void)num;
  (void)denom;
  ++*(int*)lData;
  return 0;
}

static void CheckUnsupportedFlagsAndPreview(const Plugin* plugin) {
  Bytes file = ReadFixture("coded_37x9.qtl");
  if (file.bytes == NULL) return;
  const char* path = FixturePath("coded_37x9.qtl");
  char pathCopy[2 * MAX_PATH];
  strcpy(pathCopy, path);
  /* Flags 0 and 1 are the file and memory sources. 0x100 and 0x101 have the same low byte as
     those, so a module that tested just that byte would accept them; the last two set the highest
     bit. */
  const unsigned flags[] = {2u, 3u, 0x100u, 0x101u, 0x80000000u, 0xFFFFFFFFu};
  int calls = 0;
  for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
    HLOCAL info = INFO_SENTINEL, bits = BITS_SENTINEL;
    /* The file and its data are good, so the flag alone must cause the -1, with the variables
       untouched and no callback. */
    CHECK(plugin->GetPicture(pathCopy, 0, flags[i], &info, &bits, NeverCalled, (LONG_PTR)&calls) ==
                  -1 &&
              info == INFO_SENTINEL && bits == BITS_SENTINEL,
          "GetPicture with flag 0x%X", flags[i]);
    CHECK(plugin->GetPicture((const char*)file.bytes, (LONG_PTR)file.size, flags[i], &info, &bits,
                             NeverCalled, (LONG_PTR)&calls) == -1 &&
              info == INFO_SENTINEL && bits == BITS_SENTINEL,
          "GetPicture from memory with flag 0x%X", flags[i]);
    PictureInfo pi;
    memset(&pi, 0xAB, sizeof pi);
    CHECK(plugin->GetPictureInfo(pathCopy, 0, flags[i], &pi) == -1, "GetPictureInfo with flag 0x%X",
          flags[i]);
  }
  CHECK(calls == 0, "the callback was called %d times for unsupported flags", calls);
  /* GetPreview must refuse even the two flags that GetPicture accepts, given the same good
     picture. */
  for (unsigned flag = 0; flag < 2; ++flag) {
    HLOCAL info = INFO_SENTINEL, bits = BITS_SENTINEL;
    const char* source = flag == 0 ? pathCopy : (const char*)file.bytes;
    const LONG_PTR len = flag == 0 ? 0 : (LONG_PTR)file.size;
    CHECK(
        plugin->GetPreview(source, len, flag, &info, &bits, NeverCalled, (LONG_PTR)&calls) == -1 &&
            info == INFO_SENTINEL && bits == BITS_SENTINEL,
        "GetPreview with flag %u", flag);
    CHECK(plugin->GetPreviewW((const wchar_t*)source, len, flag, &info, &bits, NeverCalled,
                              (LONG_PTR)&calls) == -1 &&
              info == INFO_SENTINEL && bits == BITS_SENTINEL,
          "GetPreviewW with flag %u", flag);
  }
  /* The counter runs on from the first loop, so a callback there makes this check fail too. */
  CHECK(calls == 0, "GetPreview called the callback");
  FreeBytes(&file);
}

void RunFailureChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  CheckUnopenable(&plugin);
  CheckUnsupportedFlagsAndPreview(&plugin);
  UnloadPlugin(&plugin);
}
