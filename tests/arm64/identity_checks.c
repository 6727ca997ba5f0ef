/* What a host asks first: the identity strings and IsSupported. */
#include <string.h>

#include "host.h"

/* Checks the plugin's identity texts and its IsSupported answers against fixed expectations,
   through the narrow and the wide exports. RunIdentityChecks loads the plugin once, lends it to
   one check after another and unloads it at the end. The checks share nothing but that loaded
   plugin, and each makes its own buffers, handles or pages. Every wrong answer is reported through
   CHECK, after which the code runs on, so later lines guard for themselves against a handle or
   page that could not be had. */
static const char* const kInfo[] = {"00IN", "QTL to DIB filter ver 0.03 (qtlimp)", "*.QTL",
                                    "Q-Tessel Image"};

static void CheckPluginInfo(const Plugin* plugin) {
  for (int n = 0; n < 4; ++n) {
    /* The length leaves out the NUL, and it is the result expected for every buffer size below,
       even 0. */
    const int length = (int)strlen(kInfo[n]);
    char buf[64];
    wchar_t wbuf[64];
    memset(buf, 'x', sizeof buf);
    CHECK(plugin->GetPluginInfo(n, buf, sizeof buf) == length && strcmp(buf, kInfo[n]) == 0,
          "GetPluginInfo(%d) is not \"%s\"", n, kInfo[n]);
    CHECK(plugin->GetPluginInfoW(n, wbuf, 64) == length, "GetPluginInfoW(%d)'s length", n);
    /* The texts are plain ASCII, so each wide character must equal its narrow one widened. The NUL
       at the end is checked first. */
    int same = wbuf[length] == 0;
    for (int i = 0; i < length; ++i) same &= wbuf[i] == (wchar_t)kInfo[n][i];
    CHECK(same, "GetPluginInfoW(%d) is not \"%s\"", n, kInfo[n]);
    /* A buffer too short for the NUL gets the characters that fit, and no NUL. */
    for (int buflen = 0; buflen <= length; ++buflen) {
      /* Both buffers are refilled for each size, so an 'x' found afterwards was not written. For
         "00IN" and size 2 the call must return 4 and leave "00" followed by 'x'; for size 4 all
         four characters arrive and buf[4] is still 'x'. */
      memset(buf, 'x', sizeof buf);
      for (int i = 0; i < 64; ++i) wbuf[i] = L'x';
      CHECK(plugin->GetPluginInfo(n, buf, buflen) == length, "GetPluginInfo(%d, %d)", n, buflen);
      CHECK(plugin->GetPluginInfoW(n, wbuf, buflen) == length, "GetPluginInfoW(%d, %d)", n, buflen);
      CHECK(memcmp(buf, kInfo[n], (size_t)buflen) == 0 && buf[buflen] == 'x',
            "GetPluginInfo(%d, %d) wrote other than %d characters", n, buflen, buflen);
      /* Only the last character that fits is compared here; size 0 has none, and the test for it
         keeps the index from becoming -1. */
      CHECK(wbuf[buflen] == L'x' &&
                (buflen == 0 || wbuf[buflen - 1] == (wchar_t)kInfo[n][buflen - 1]),
            "GetPluginInfoW(%d, %d) wrote other than %d characters", n, buflen, buflen);
    }
  }
  /* The valid indexes are 0 to 3, so -1 and 4 lie just outside on either side, and 0x7FFFFFFF is
     the largest int. */
  const int unknown[] = {-1, 4, 5, 100, 0x7FFFFFFF};
  for (size_t i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
    char buf[8] = "xxxxxxx";
    wchar_t wbuf[8] = L"xxxxxxx";
    CHECK(plugin->GetPluginInfo(unknown[i], buf, 8) == 0 && buf[0] == 'x',
          "GetPluginInfo(%d) gave something", unknown[i]);
    CHECK(plugin->GetPluginInfoW(unknown[i], wbuf, 8) == 0 && wbuf[0] == L'x',
          "GetPluginInfoW(%d) gave something", unknown[i]);
  }
}

static void CheckIsSupportedByBuffer(const Plugin* plugin) {
  static const struct {
    const char* head;
    int expected;
  } kCases[] = {{"QTL", 1}, {"qtl", 0}, {"QTM", 0}, {"BM6", 0}, {"\0TL", 0}};
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    /* A host hands over 2 KiB of the file's start (at an address above 0xFFFF). */
    static char buffer[2048];
    memset(buffer, 0, sizeof buffer);
    /* Exactly three bytes are copied, without the literal's NUL. A string copy would stop at once
       on the case that begins with a zero byte. */
    memcpy(buffer, kCases[i].head, 3);
    CHECK(plugin->IsSupported("a.qtl", (DWORD_PTR)buffer) == kCases[i].expected,
          "IsSupported by buffer, case %d", (int)i);
    CHECK(plugin->IsSupportedW(L"a.qtl", (DWORD_PTR)buffer) == kCases[i].expected,
          "IsSupportedW by buffer, case %d", (int)i);
  }
}

/* By handle: read from the handle's position, which moves on; left open. */
static void CheckIsSupportedByHandle(const Plugin* plugin) {
  static const struct {
    const char* file;
    LONG position;
    int expected;
  } kCases[] = {{"sprites.qtl", 0, 1},         {"embedded-at-512.bin", 512, 1},
                {"embedded-at-512.bin", 0, 0}, {"sprites.qtl", 1, 0},
                {"sprites.qtl", 1908, 0},      {"empty.qtl", 0, 0}};
  for (int wide = 0; wide < 2; ++wide) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
      /* Each case opens the file anew, so no position is carried over from the case before. */
      const HANDLE file = CreateFileA(FixturePath(kCases[i].file), GENERIC_READ, FILE_SHARE_READ,
                                      NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
      CHECK(file != INVALID_HANDLE_VALUE, "cannot open %s", kCases[i].file);
      if (file == INVALID_HANDLE_VALUE) continue;
      /* A larger value would be taken for a buffer's address rather than a handle. */
      CHECK((uintptr_t)file <= 0xFFFF, "handle %p is above 0xFFFF", (void*)file);
      SetFilePointer(file, kCases[i].position, NULL, FILE_BEGIN);
      const int result = wide ? plugin->IsSupportedW(L"a.qtl", (DWORD_PTR)file)
                              : plugin->IsSupported("a.qtl", (DWORD_PTR)file);
      CHECK(result == kCases[i].expected, "IsSupported%s by handle: %s at %ld gives %d",
            wide ? "W" : "", kCases[i].file, kCases[i].position, result);
      /* Moving by 0 from the current position only reports it, and fails if the handle was closed.
         For the picture at 512 the answer must be 515, three bytes on; where no picture is
         expected the position is not compared. */
      const DWORD after = SetFilePointer(file, 0, NULL, FILE_CURRENT);
      CHECK(after != INVALID_SET_FILE_POINTER, "the handle was closed");
      CHECK(kCases[i].expected == 0 || after == (DWORD)kCases[i].position + 3,
            "the handle's position is %lu after IsSupported", after);
      CloseHandle(file);
    }
  }
}

/* Values below 0x10000 are handles: none open, a closed one. And of a
 * buffer only the first three bytes are read: "QTL" at the end of a page
 * that no one may read past. */
static void CheckIsSupportedEdges(const Plugin* plugin) {
  const DWORD_PTR notOpen[] = {0x7F, 0xFFFF, 0x1235};
  for (size_t i = 0; i < sizeof notOpen / sizeof notOpen[0]; ++i) {
    DWORD flags = 0;
    if (GetHandleInformation((HANDLE)notOpen[i], &flags)) continue; /* open after all */
    CHECK(plugin->IsSupported(NULL, notOpen[i]) == 0, "IsSupported(0x%lX), no open handle",
          (unsigned long)notOpen[i]);
  }
  const HANDLE file = CreateFileA(FixturePath("sprites.qtl"), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  /* The handle is closed only if it was opened, and its old value is kept for the next check.
     Nothing may open a handle in between, as the system could give out the same value again. */
  CHECK(file != INVALID_HANDLE_VALUE && CloseHandle(file), "cannot open and close sprites.qtl");
  CHECK(plugin->IsSupported(NULL, (DWORD_PTR)file) == 0, "IsSupported on a closed handle");

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  /* Of two adjacent pages the second is made inaccessible. The three letters fill the last bytes
     of the first, so reading a fourth byte would fault. */
  uint8_t* pages = VirtualAlloc(NULL, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  DWORD previous = 0;
  CHECK(pages != NULL && VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous),
        "cannot make a guarded page");
  if (pages == NULL) return;
  memcpy(pages + page - 3, "QTL", 3);
  CHECK(plugin->IsSupported(NULL, (DWORD_PTR)(pages + page - 3)) == 1,
        "IsSupported by a buffer whose third byte ends a page");
  CHECK(plugin->IsSupportedW(NULL, (DWORD_PTR)(pages + page - 3)) == 1,
        "IsSupportedW by a buffer whose third byte ends a page");
  /* MEM_RELEASE needs a size of 0 and gives back both pages at once. */
  VirtualFree(pages, 0, MEM_RELEASE);
}

void RunIdentityChecks(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  CheckPluginInfo(&plugin);
  CheckIsSupportedByBuffer(&plugin);
  CheckIsSupportedByHandle(&plugin);
  CheckIsSupportedEdges(&plugin);
  UnloadPlugin(&plugin);
}
