/* The codec's registration under arm64 Wine: what regsvr32 and the codec's
 * own entry points write, that removal leaves the registry as it was, and
 * that the shell's shared entries stay while another build (the x86 codec,
 * in the 32-bit view) is still registered. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wic_client.h"

/* Registers and removes the codec, by regsvr32 or by calling the DLL's own exports in this
   process, and judges the result by comparing text dumps of the registry. RegisterCodec keeps a
   dump in g_before before anything is written, and UnregisterCodec compares a new one with it
   after the removal, so the two belong in pairs. Single keys and values are read back with the
   64-bit or 32-bit view named in each call. The last group of checks sets g_before aside while it
   plays a second build in the 32-bit view. All of it works on HKLM, so the process needs the right
   to write there. */
#define CODEC_KEY L"Software\\Classes\\CLSID\\" QTL_DECODER_CLSID_TEXT
/* WIC finds the installed decoders through the Instance key of this category, so the codec needs
   an entry here besides its own class key. */
#define INSTANCE_KEY                                                  \
  L"Software\\Classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}" \
  L"\\Instance\\" QTL_DECODER_CLSID_TEXT
#define EXTENSION_KEY L"Software\\Classes\\.qtl"
#define RECORD_KEY L"Software\\qtlimp\\qtlwic"

/* Keeps the program's own path up to its last separator and puts the DLL's name after it:
   C:\t\host.exe gives C:\t\qtlwic.dll. The buffer is static and each call writes the same text
   again, so an earlier result stays usable. */
const char* CodecPath(void) {
  static char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  DWORD slash = length;
  while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/') --slash;
  strcpy(path + slash, "qtlwic.dll");
  return path;
}

/* --- The registry as text --------------------------------------------------------- */

typedef struct {
  char* text;
  /* `length` leaves out the terminating zero, `room` is the size of the whole block. */
  size_t length, room;
} Text;

/* Grows to twice what is needed, so that the many short pieces of a dump seldom reallocate: the 14
   characters of a view's heading need 15 bytes and get 30. The terminator is copied each time,
   which keeps the text a valid string between calls. */
static void Append(Text* text, const char* piece) {
  const size_t add = strlen(piece);
  if (text->length + add + 1 > text->room) {
    text->room = (text->length + add + 1) * 2;
    text->text = realloc(text->text, text->room);
  }
  memcpy(text->text + text->length, piece, add + 1);
  text->length += add;
}

/* Characters outside ASCII become '?' and the text ends after 511 characters; both dumps pass
   through the same narrowing, so equal names stay equal. */
static void AppendWide(Text* text, const wchar_t* wide) {
  char narrow[512];
  size_t i = 0;
  for (; wide[i] != 0 && i + 1 < sizeof narrow; ++i) {
    narrow[i] = wide[i] < 128 ? (char)wide[i] : '?';
  }
  narrow[i] = 0;
  Append(text, narrow);
}

/* Every key and value below `path` of HKLM in one view, one line each:
 * "path" for a key, "path | name = type:bytes" for a value. */
static void Dump(const wchar_t* path, REGSAM view, Text* text) {
  HKEY key;
  /* A key that is absent adds no line, so one that appears or goes between two dumps shows as a
     difference. */
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  AppendWide(text, path);
  Append(text, "\n");
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    BYTE data[1024];
    /* RegEnumValueW overwrites both sizes with the lengths it returned, so they are set anew for
       each value. */
    DWORD nameLength = 256, type = 0, size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, NULL, &type, data, &size) != ERROR_SUCCESS) break;
    AppendWide(text, path);
    Append(text, " | ");
    /* A key's default value has an empty name and is written as @, as in .reg files. */
    AppendWide(text, nameLength == 0 ? L"@" : name);
    char piece[16];
    _snprintf(piece, sizeof piece, " = %lu:", (unsigned long)type);
    Append(text, piece);
    /* The data is dumped as raw bytes whatever its type: a REG_SZ "a" as default value gives "path
       | @ = 1:61000000", the letter and the terminator in UTF-16. */
    for (DWORD b = 0; b < size; ++b) {
      _snprintf(piece, sizeof piece, "%02x", data[b]);
      Append(text, piece);
    }
    Append(text, "\n");
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
    wchar_t child[1024];
    _snwprintf(child, 1023, L"%ls\\%ls", path, name);
    child[1023] = 0;
    Dump(child, view, text);
  }
  RegCloseKey(key);
}

/* What registration touches, in both views. */
static char* Snapshot(void) {
  /* Changes outside these roots go unnoticed. Some of them are shared with other programs, and a
     write by one of those between two dumps would count as a difference. */
  static const wchar_t* const kRoots[] = {
      CODEC_KEY,
      INSTANCE_KEY,
      EXTENSION_KEY,
      L"Software\\Classes\\MIME",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
      L"Software\\qtlimp",
  };
  static const REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
  Text text = {NULL, 0, 0};
  Append(&text, "");
  for (size_t v = 0; v < 2; ++v) {
    Append(&text, v == 0 ? "[64-bit view]\n" : "[32-bit view]\n");
    for (size_t r = 0; r < sizeof kRoots / sizeof kRoots[0]; ++r) Dump(kRoots[r], kViews[v], &text);
  }
  /* The block passes to the caller, who frees it. */
  return text.text;
}

/* The first line where two snapshots differ, for the failure message. */
static void ReportDifference(const char* before, const char* after) {
  /* `line` is the start of the line being compared. For "A\nB\n" and "A\nC\n" the loop stops at
     index 2 with `line` 2, so the message begins at B and C. */
  size_t line = 0, i = 0;
  while (before[i] != 0 && before[i] == after[i]) {
    if (before[i] == '\n') line = i + 1;
    ++i;
  }
  FAIL("the registry differs from what was found, from: before \"%.160s\", after \"%.160s\"",
       before + line, after + line);
}

/* --- Registering ------------------------------------------------------------------ */

static char* g_before = NULL;

typedef HRESULT(STDAPICALLTYPE* ServerFn)(void);

/* Loads the module for this one call and lets it go again. A module that does not load gives
   E_FAIL and a missing export E_NOINTERFACE, so either one fails the caller's check for S_OK. */
static HRESULT CallServer(const char* name) {
  const HMODULE module = LoadLibraryA(CodecPath());
  if (module == NULL) {
    FAIL("cannot load %s (error %lu)", CodecPath(), GetLastError());
    return E_FAIL;
  }
  const ServerFn server = (ServerFn)(void*)GetProcAddress(module, name);
  const HRESULT hr = server != NULL ? server() : E_NOINTERFACE;
  FreeLibrary(module);
  return hr;
}

/* regsvr32 /s [/u] on the codec; its exit status. */
static DWORD RunRegsvr32(BOOL unregister) {
  char command[2 * MAX_PATH];
  /* The quotes keep a path with spaces as one argument. */
  _snprintf(command, sizeof command - 1, "regsvr32.exe /s %s\"%s\"", unregister ? "/u " : "",
            CodecPath());
  command[sizeof command - 1] = 0;
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    FAIL("cannot start %s (error %lu)", command, GetLastError());
    /* 1000 here and 1001 below are this function's own marks for "not started" and "no exit status
       read"; callers accept only 0. */
    return 1000;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1001;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

/* The dump has to come before the registration, as it is what UnregisterCodec expects to find
   again. After FALSE the callers here stop without a removal. */
BOOL RegisterCodec(BOOL throughRegsvr32) {
  free(g_before);
  g_before = Snapshot();
  if (throughRegsvr32) {
    const DWORD status = RunRegsvr32(FALSE);
    CHECK(status == 0, "regsvr32 /s %s: exit status %lu", CodecPath(), (unsigned long)status);
    return status == 0;
  }
  const HRESULT hr = CallServer("DllRegisterServer");
  CHECK(hr == S_OK, "DllRegisterServer: 0x%08lX", (unsigned long)hr);
  return hr == S_OK;
}

void UnregisterCodec(BOOL throughRegsvr32) {
  if (throughRegsvr32) {
    const DWORD status = RunRegsvr32(TRUE);
    CHECK(status == 0, "regsvr32 /s /u %s: exit status %lu", CodecPath(), (unsigned long)status);
  } else {
    const HRESULT hr = CallServer("DllUnregisterServer");
    CHECK(hr == S_OK, "DllUnregisterServer: 0x%08lX", (unsigned long)hr);
  }
  char* const after = Snapshot();
  /* The comparison is no CHECK, so it is added to the total by hand. */
  ++g_checks;
  if (g_before == NULL || strcmp(g_before, after) != 0) {
    ReportDifference(g_before != NULL ? g_before : "", after);
  }
  free(after);
  free(g_before);
  g_before = NULL;
}

/* --- Checks ----------------------------------------------------------------------- */

/* The value as text (REG_SZ), or "" when it is missing or of another type. */
static const char* StringValue(const wchar_t* path, const wchar_t* name, REGSAM view) {
  /* One static buffer serves all calls, so a result must be used before the next call overwrites
     it. */
  static char narrow[1024];
  narrow[0] = 0;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
    return narrow;
  }
  wchar_t wide[512];
  /* One wide character is held back because registry strings may lack a terminator. The size
     returned is in bytes: "image" stored with its zero takes 12, so the extra zero goes to
     wide[6]. */
  DWORD type = 0, size = sizeof wide - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, NULL, &type, (BYTE*)wide, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    wide[size / sizeof(wchar_t)] = 0;
    size_t i = 0;
    for (; wide[i] != 0 && i + 1 < sizeof narrow; ++i) {
      narrow[i] = wide[i] < 128 ? (char)wide[i] : '?';
    }
    narrow[i] = 0;
  }
  RegCloseKey(key);
  return narrow;
}

/* Any failure to open the key counts as absent, not just a missing key. */
static BOOL KeyExists(const wchar_t* path, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
    return FALSE;
  }
  RegCloseKey(key);
  return TRUE;
}

static void CheckRegistered(void) {
  const char* server = StringValue(CODEC_KEY L"\\InprocServer32", NULL, KEY_WOW64_64KEY);
  /* Compared without regard to case, as Windows treats paths. */
  CHECK(_stricmp(server, CodecPath()) == 0, "InprocServer32 names \"%s\", not \"%s\"", server,
        CodecPath());
  CHECK(strcmp(StringValue(CODEC_KEY L"\\InprocServer32", L"ThreadingModel", KEY_WOW64_64KEY),
               "Both") == 0,
        "ThreadingModel is not Both");
  CHECK(strcmp(StringValue(CODEC_KEY, L"ContainerFormat", KEY_WOW64_64KEY),
               "{96478AC8-57DC-4794-A547-4936F3323621}") == 0,
        "no ContainerFormat");
  CHECK(KeyExists(CODEC_KEY L"\\Patterns\\0", KEY_WOW64_64KEY), "no pattern");
  CHECK(strcmp(StringValue(INSTANCE_KEY, L"CLSID", KEY_WOW64_64KEY),
               "{B74DC064-38AA-4F9F-A5A2-"
               "ACD57CBF14F6}") == 0,
        "no entry in the decoder category");
  CHECK(!KeyExists(CODEC_KEY, KEY_WOW64_32KEY), "the ARM64 codec registered in the 32-bit view");
  CHECK(strcmp(StringValue(EXTENSION_KEY, L"PerceivedType", KEY_WOW64_64KEY), "image") == 0,
        ".qtl is not perceived as an image");
  CHECK(KeyExists(RECORD_KEY, KEY_WOW64_64KEY), "no record of the shell entries added");
}

/* Another build's registration in the 32-bit view, as the x86 codec writes
 * it on Windows on ARM (it cannot run here). */
static BOOL PretendX86Registered(void) {
  HKEY key;
  /* Creating the subkey also creates the class key above it. */
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CODEC_KEY L"\\InprocServer32", 0, NULL, 0,
                      KEY_WRITE | KEY_WOW64_32KEY, NULL, &key, NULL) != ERROR_SUCCESS) {
    FAIL("cannot write the 32-bit view");
    return FALSE;
  }
  static const wchar_t kPath[] = L"C:\\qtlimp\\wic\\x86\\qtlwic.dll";
  /* The size of REG_SZ data is in bytes and includes the terminator, which sizeof on the array
     gives. */
  RegSetValueExW(key, NULL, 0, REG_SZ, (const BYTE*)kPath, sizeof kPath);
  RegCloseKey(key);
  return TRUE;
}

static void RemoveX86Registration(void) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CODEC_KEY, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    FAIL("the pretended x86 registration is gone");
    return;
  }
  /* With a NULL subkey this empties the key but leaves the key itself, so RegDeleteKeyExW follows,
     which also takes the view to delete in. */
  RegDeleteTreeW(key, NULL);
  RegCloseKey(key);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, CODEC_KEY, KEY_WOW64_32KEY, 0);
}

void RunWicRegistryChecks(void) {
  /* regsvr32 on the ARM64 module, both ways. */
  if (!RegisterCodec(TRUE)) return;
  CheckRegistered();
  UnregisterCodec(TRUE);
  /* The comparison of dumps would pass if the key had been there before the run, so its absence is
     checked separately. */
  CHECK(!KeyExists(CODEC_KEY, KEY_WOW64_64KEY), "the codec's key is left");

  /* Registering twice changes nothing; one removal removes it all. */
  if (!RegisterCodec(FALSE)) return;
  char* const once = Snapshot();
  /* Called directly because RegisterCodec would replace g_before with a dump that already contains
     the codec. */
  CHECK(CallServer("DllRegisterServer") == S_OK, "the second DllRegisterServer failed");
  char* const twice = Snapshot();
  CHECK(strcmp(once, twice) == 0, "a second registration changed the registry");
  free(once);
  free(twice);
  UnregisterCodec(FALSE);

  /* The shell's entries are shared by the builds on one machine: with the x86
   * codec registered in the 32-bit view, removing the ARM64 one leaves them;
   * the last build to go removes them. */
  if (!RegisterCodec(FALSE)) return;
  /* The dump from before this registration is kept for the final comparison. */
  char* const found = g_before;
  g_before = NULL;
  if (PretendX86Registered()) {
    /* UnregisterCodec would be wrong here: it compares at once, while the pretended build and the
       shared entries are still meant to be present. */
    CHECK(CallServer("DllUnregisterServer") == S_OK, "DllUnregisterServer failed");
    CHECK(!KeyExists(CODEC_KEY, KEY_WOW64_64KEY), "the ARM64 codec's key is left");
    CHECK(strcmp(StringValue(EXTENSION_KEY, L"PerceivedType", KEY_WOW64_64KEY), "image") == 0,
          "the shell's entries went while the x86 codec is registered");
    CHECK(KeyExists(RECORD_KEY, KEY_WOW64_64KEY),
          "the record went while the x86 codec is registered");
    RemoveX86Registration();
    /* As the x86 codec would after its own removal: register and remove the
     * last build. */
    CHECK(CallServer("DllRegisterServer") == S_OK, "DllRegisterServer failed");
  }
  g_before = found;
  /* Compares with the state before either build was registered, so a leftover shell entry, record
     or 32-bit key shows up here. */
  UnregisterCodec(FALSE);
}
