/* What the groups of checks share: failures, the module, fixture files. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

/* Counts checks and failures for the whole run, loads the plug-in's exports into a table, reads
   fixture files and compares local-heap blocks with them. CHECK raises g_checks and FAIL raises
   g_failures; the entry program turns the failure count into its exit code, so these helpers
   report a problem and return instead of ending the run. SetFixtureFolder has to run before
   FixturePath or ReadFixture, which build on the folder it stores. A group brackets its work with
   LoadPlugin and UnloadPlugin. */
int g_checks = 0;
int g_failures = 0;

const char* SourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

const char* PluginPath(void) {
  static char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  /* Walks back to just after the last separator, so the folder keeps its trailing one: for
     C:\t\host.exe the length is 13, the walk stops at 5, and the module's name overwrites host.exe
     from there. */
  DWORD slash = length;
  while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/') --slash;
  strcpy(path + slash, "qtlimp.sph");
  return path;
}

/* A missing export counts as a failed check under its own name but does not stop the lookup, so
   one run reports every missing name. */
static void* Export(HMODULE module, const char* name) {
  void* const function = (void*)GetProcAddress(module, name);
  CHECK(function != NULL, "no export %s", name);
  return function;
}

BOOL LoadPlugin(Plugin* plugin) {
  memset(plugin, 0, sizeof *plugin);
  plugin->module = LoadLibraryA(PluginPath());
  if (plugin->module == NULL) {
    FAIL("cannot load %s (error %lu)", PluginPath(), GetLastError());
    return FALSE;
  }
  HMODULE m = plugin->module;
  plugin->GetPluginInfo = (GetPluginInfoFn)Export(m, "GetPluginInfo");
  plugin->IsSupported = (IsSupportedFn)Export(m, "IsSupported");
  plugin->GetPictureInfo = (GetPictureInfoFn)Export(m, "GetPictureInfo");
  plugin->GetPicture = (GetPictureFn)Export(m, "GetPicture");
  plugin->GetPreview = (GetPictureFn)Export(m, "GetPreview");
  plugin->GetPluginInfoW = (GetPluginInfoWFn)Export(m, "GetPluginInfoW");
  plugin->IsSupportedW = (IsSupportedWFn)Export(m, "IsSupportedW");
  plugin->GetPictureInfoW = (GetPictureInfoWFn)Export(m, "GetPictureInfoW");
  plugin->GetPictureW = (GetPictureWFn)Export(m, "GetPictureW");
  plugin->GetPreviewW = (GetPictureWFn)Export(m, "GetPreviewW");
  const BOOL complete = plugin->GetPluginInfo && plugin->IsSupported && plugin->GetPictureInfo &&
                        plugin->GetPicture && plugin->GetPreview && plugin->GetPluginInfoW &&
                        plugin->IsSupportedW && plugin->GetPictureInfoW && plugin->GetPictureW &&
                        plugin->GetPreviewW;
  /* Also clears the table, so a caller that gets FALSE has nothing to release. */
  if (!complete) UnloadPlugin(plugin);
  return complete;
}

void UnloadPlugin(Plugin* plugin) {
  if (plugin->module != NULL) FreeLibrary(plugin->module);
  /* With the module field back at NULL, a second unload does nothing. */
  memset(plugin, 0, sizeof *plugin);
}

static char g_folder[MAX_PATH];

void SetFixtureFolder(const char* folder) {
  /* _snprintf writes no NUL when it cuts the text. The limit of one less leaves the last byte of
     this static buffer at zero, which ends the string. */
  _snprintf(g_folder, sizeof g_folder - 1, "%s", folder);
}

const char* FixturePath(const char* name) {
  static char path[2 * MAX_PATH];
  _snprintf(path, sizeof path - 1, "%s\\%s", g_folder, name);
  return path;
}

Bytes ReadFixture(const char* name) {
  Bytes bytes = {NULL, 0};
  FILE* file = fopen(FixturePath(name), "rb");
  if (file == NULL) {
    FAIL("cannot open the fixture %s", FixturePath(name));
    return bytes;
  }
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* An empty file still gets one byte, since malloc(0) may return NULL and that would look like a
     failed read. */
  bytes.bytes = malloc(size > 0 ? (size_t)size : 1);
  if (bytes.bytes != NULL && size >= 0 &&
      fread(bytes.bytes, 1, (size_t)size, file) == (size_t)size) {
    bytes.size = (size_t)size;
  } else {
    FAIL("cannot read the fixture %s", FixturePath(name));
    free(bytes.bytes);
    bytes.bytes = NULL;
  }
  fclose(file);
  return bytes;
}

void FreeBytes(Bytes* bytes) {
  free(bytes->bytes);
  bytes->bytes = NULL;
  bytes->size = 0;
}

BOOL BlockEquals(HLOCAL block, const Bytes* expected, const char* what, const char* name) {
  if (block == NULL) {
    FAIL("%s: no %s block", name, what);
    return FALSE;
  }
  const UINT flags = LocalFlags(block);
  if (flags == LMEM_INVALID_HANDLE) {
    FAIL("%s: the %s block is not a local-heap handle", name, what);
    return FALSE;
  }
  BOOL same = TRUE;
  /* Has to come before the LocalLock below, which would raise the count itself. A locked block is
     still compared, so both faults can show in one run. */
  if ((flags & LMEM_LOCKCOUNT) != 0) {
    FAIL("%s: the %s block was handed over locked", name, what);
    same = FALSE;
  }
  const SIZE_T size = LocalSize(block);
  if (size != expected->size) {
    FAIL("%s: the %s block holds %lu bytes, not %lu", name, what, (unsigned long)size,
         (unsigned long)expected->size);
    return FALSE;
  }
  /* An empty moveable block has no address, so LocalLock would give NULL and be reported as a
     failure. */
  if (size == 0) return same;
  const uint8_t* bytes = LocalLock(block);
  if (bytes == NULL) {
    FAIL("%s: the %s block cannot be locked", name, what);
    return FALSE;
  }
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != expected->bytes[i]) {
      FAIL("%s: %s byte %lu is 0x%02X, not 0x%02X", name, what, (unsigned long)i, bytes[i],
           expected->bytes[i]);
      same = FALSE;
      /* One differing byte is reported per block; the break still reaches the unlock. */
      break;
    }
  }
  LocalUnlock(block);
  return same;
}
