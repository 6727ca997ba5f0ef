/* The module as a loader and a file property page see it: machine, export
 * and import tables, unwind records and the version resource. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

/* A view of the module's raw file bytes, not of a mapped image, so addresses in it must go through
   At. CheckFile sets the section fields from the COFF header before the first use of At. */
typedef struct {
  const uint8_t* bytes;
  size_t size;
  uint32_t pe;       /* offset of "PE\0\0" */
  uint32_t sections; /* offset of the section table */
  uint16_t sectionCount;
} Image;

/* Builds the value from single bytes in little-endian order, so p needs no alignment. */
static uint16_t U16(const uint8_t* p) {
  return (uint16_t)(p[0] | p[1] << 8);
}
/* The casts come before the shifts: a top byte of 0x80 or more shifted by 24 would overflow a
   signed int. */
static uint32_t U32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The file offset of an RVA, or NULL when no section holds it. */
static const uint8_t* At(const Image* image, uint32_t rva, uint32_t length) {
  for (uint16_t i = 0; i < image->sectionCount; ++i) {
    const uint8_t* section = image->bytes + image->sections + 40u * i;
    const uint32_t virtualAddress = U32(section + 12);
    const uint32_t rawSize = U32(section + 16);
    const uint32_t rawOffset = U32(section + 20);
    /* The sums are made in 64 bits, so a huge length cannot wrap round and pass. The raw size is
       the limit, so an address in a section's zero-filled tail, which has no bytes in the file,
       gives NULL. With a section at RVA 0x1000 and file offset 0x400, RVA 0x1010 becomes offset
       0x410. */
    if (rva >= virtualAddress && rva - virtualAddress + (uint64_t)length <= rawSize &&
        rawOffset + (uint64_t)(rva - virtualAddress) + length <= image->size) {
      return image->bytes + rawOffset + (rva - virtualAddress);
    }
  }
  return NULL;
}

/* Data directory `index` of the PE32+ optional header. */
static void Directory(const Image* image, int index, uint32_t* rva, uint32_t* size) {
  /* The signature and COFF header take 24 bytes, the fixed part of a PE32+ optional header 112,
     and each directory entry 8. Index 1 is therefore at pe + 144. */
  const uint8_t* entry = image->bytes + image->pe + 24 + 112 + 8 * index;
  *rva = U32(entry);
  *size = U32(entry + 4);
}

/* In ordinal order: the entry at index e must have ordinal e + 1. CheckExports and CheckOrdinals
   both rely on this, so a new name must go in at its ordinal's place. */
static const char* const kExports[] = {
    "GetPreview",     "GetPicture",   "GetPictureInfo",  "IsSupported", "GetPluginInfo",
    "GetPluginInfoW", "IsSupportedW", "GetPictureInfoW", "GetPictureW", "GetPreviewW",
};

/* Checks the export table and returns the functions' RVAs by ordinal - 1. */
static void CheckExports(const Image* image, uint32_t functionRvas[10]) {
  uint32_t rva, size;
  Directory(image, 0, &rva, &size);
  const uint8_t* table = At(image, rva, 40);
  CHECK(table != NULL, "no export table");
  if (table == NULL) return;
  /* The length 11 is "qtlimp.sph" with its terminator. */
  const char* dllName = (const char*)At(image, U32(table + 12), 11);
  CHECK(dllName != NULL && strcmp(dllName, "qtlimp.sph") == 0, "export table names %s",
        dllName ? dllName : "nothing");
  const uint32_t base = U32(table + 16);
  const uint32_t functionCount = U32(table + 20);
  const uint32_t nameCount = U32(table + 24);
  CHECK(base == 1, "ordinal base %lu, not 1", (unsigned long)base);
  CHECK(functionCount == 10 && nameCount == 10, "%lu functions and %lu names, not 10 and 10",
        (unsigned long)functionCount, (unsigned long)nameCount);
  /* The code below reads ten entries of each table, so other counts end the check here, with
     functionRvas still holding the caller's zeros. */
  if (functionCount != 10 || nameCount != 10) return;
  /* Function and name entries are 4-byte RVAs, and ordinal entries are 2 bytes: 40, 40 and 20
     bytes for ten. */
  const uint8_t* functions = At(image, U32(table + 28), 40);
  const uint8_t* names = At(image, U32(table + 32), 40);
  const uint8_t* ordinals = At(image, U32(table + 36), 20);
  CHECK(functions && names && ordinals, "export table parts outside the sections");
  if (!functions || !names || !ordinals) return;
  for (int i = 0; i < 10; ++i) functionRvas[i] = U32(functions + 4 * i);
  int found[10] = {0};
  for (uint32_t i = 0; i < nameCount; ++i) {
    const char* name = (const char*)At(image, U32(names + 4 * i), 1);
    /* The table stores indexes without the base. GetPicture must have index 1 there, which with
       base 1 gives ordinal 2, its place in kExports plus one. */
    const uint32_t ordinal = base + U16(ordinals + 2 * i);
    int known = 0;
    /* The name table has its own order, so each name is looked up in the whole list. A name that
       matches nothing is unexpected; found then shows which expected names never came. */
    for (int e = 0; e < 10; ++e) {
      if (name != NULL && strcmp(name, kExports[e]) == 0) {
        known = 1;
        found[e] = 1;
        CHECK(ordinal == (uint32_t)e + 1, "%s has ordinal %lu, not %d", name,
              (unsigned long)ordinal, e + 1);
      }
    }
    CHECK(known, "unexpected export %s", name ? name : "(unnamed)");
  }
  for (int e = 0; e < 10; ++e) CHECK(found[e], "no export %s", kExports[e]);
}

/* Only KERNEL32.dll and msvcrt.dll: every Windows has them. */
static void CheckImports(const Image* image) {
  uint32_t rva, size;
  Directory(image, 1, &rva, &size);
  int kernel32 = 0, msvcrt = 0;
  /* The descriptors are 20 bytes each, and one whose name RVA is 0 ends the list. */
  for (uint32_t entry = rva;; entry += 20) {
    const uint8_t* descriptor = At(image, entry, 20);
    CHECK(descriptor != NULL, "import descriptor outside the sections");
    if (descriptor == NULL || U32(descriptor + 12) == 0) break;
    const char* name = (const char*)At(image, U32(descriptor + 12), 1);
    if (name != NULL && _stricmp(name, "KERNEL32.dll") == 0) {
      ++kernel32;
    } else if (name != NULL && _stricmp(name, "msvcrt.dll") == 0) {
      ++msvcrt;
    } else {
      CHECK(0, "imports from %s", name ? name : "(unnamed)");
    }
  }
  /* Exactly one descriptor for each library: a missing one and a repeated one both fail. */
  CHECK(kernel32 == 1 && msvcrt == 1, "imports KERNEL32.dll %d and msvcrt.dll %d times", kernel32,
        msvcrt);
}

/* A .pdata record for every function: every export and the entry point
 * start one. No TLS directory: nothing runs but the entry point. */
static void CheckUnwindAndStart(const Image* image, const uint32_t functionRvas[10]) {
  uint32_t rva, size;
  Directory(image, 3, &rva, &size);
  const uint8_t* records = At(image, rva, size);
  CHECK(records != NULL && size >= 8 && size % 8 == 0, "no .pdata (size %lu)", (unsigned long)size);
  if (records == NULL) return;
  const uint32_t count = size / 8;
  /* Windows finds a record by binary search, so the start addresses must rise. Two equal starts
     fail as well. */
  for (uint32_t i = 1; i < count; ++i) {
    CHECK(U32(records + 8 * i) > U32(records + 8 * (i - 1)), ".pdata record %lu out of order",
          (unsigned long)i);
  }
  const uint32_t entry = U32(image->bytes + image->pe + 24 + 16);
  /* Passes 0 to 9 take the exports and pass 10 the entry point, whose RVA is 16 bytes into the
     optional header. */
  for (int f = 0; f <= 10; ++f) {
    const uint32_t start = f < 10 ? functionRvas[f] : entry;
    int covered = 0;
    /* A record must start exactly at the address; lying inside another function's range does not
       count. */
    for (uint32_t i = 0; i < count; ++i) covered |= U32(records + 8 * i) == start;
    CHECK(covered, "%s (RVA 0x%lX) has no unwind record", f < 10 ? kExports[f] : "the entry point",
          (unsigned long)start);
  }
  uint32_t tlsRva, tlsSize;
  Directory(image, 9, &tlsRva, &tlsSize);
  CHECK(tlsRva == 0 && tlsSize == 0, "the module has a TLS directory");
}

static void CheckFile(void) {
  FILE* file = fopen(PluginPath(), "rb");
  CHECK(file != NULL, "cannot open %s", PluginPath());
  if (file == NULL) return;
  /* Static, because an array of 1 MiB could use up the whole stack of a thread. */
  static uint8_t bytes[1 << 20];
  const size_t size = fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  /* A read that fills the buffer may have been cut short, so that size fails too. */
  CHECK(size > 0x200 && size < sizeof bytes, "module of %lu bytes", (unsigned long)size);
  /* The DOS header holds the offset of the PE signature at 0x3C. */
  Image image = {bytes, size, U32(bytes + 0x3C), 0, 0};
  /* The 240 bytes are a PE32+ optional header with 16 directories: 112 + 16 * 8. */
  CHECK(image.pe + 24 + 240 <= size && memcmp(bytes + image.pe, "PE\0\0", 4) == 0,
        "no PE signature");
  if (image.pe + 24 + 240 > size) return;
  const uint8_t* coff = bytes + image.pe + 4;
  CHECK(U16(coff) == 0xAA64, "machine 0x%04X, not 0xAA64 (ARM64)", U16(coff));
  CHECK((U16(coff + 18) & 0x2000) != 0, "not marked as a DLL");
  CHECK(U16(bytes + image.pe + 24) == 0x20B, "optional-header magic 0x%X, not 0x20B (PE32+)",
        U16(bytes + image.pe + 24));
  image.sectionCount = U16(coff + 2);
  /* The section table follows the optional header, whose size is in the COFF header. */
  image.sections = image.pe + 24 + U16(coff + 16);
  uint32_t functionRvas[10] = {0};
  /* Must come before CheckUnwindAndStart, which looks up the RVAs collected here. */
  CheckExports(&image, functionRvas);
  CheckImports(&image);
  CheckUnwindAndStart(&image, functionRvas);
}

/* The exports by ordinal are the exports by name. */
static void CheckOrdinals(void) {
  Plugin plugin;
  if (!LoadPlugin(&plugin)) return;
  for (int e = 0; e < 10; ++e) {
    /* GetProcAddress takes a pointer value that fits in 16 bits as an ordinal, not as a name. */
    CHECK(GetProcAddress(plugin.module, (LPCSTR)(uintptr_t)(e + 1)) ==
              GetProcAddress(plugin.module, kExports[e]),
          "ordinal %d is not %s", e + 1, kExports[e]);
  }
  UnloadPlugin(&plugin);
}

static void CheckVersionResource(void) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(PluginPath(), &ignored);
  CHECK(size != 0, "no version resource (error %lu)", GetLastError());
  if (size == 0) return;
  void* data = malloc(size);
  CHECK(GetFileVersionInfoA(PluginPath(), 0, size, data), "GetFileVersionInfoA failed");
  void* value = NULL;
  UINT length = 0;
  CHECK(VerQueryValueA(data, "\\", &value, &length) && length == sizeof(VS_FIXEDFILEINFO),
        "no fixed part");
  if (value != NULL && length == sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* fixed = value;
    CHECK(fixed->dwSignature == 0xFEEF04BD, "fixed part's signature");
    /* The high word comes first in each half: 0x30000 is the pair 3, 0, so the whole version is
       0.0.3.0. */
    CHECK(fixed->dwFileVersionMS == 0 && fixed->dwFileVersionLS == 0x30000, "file version");
    CHECK(fixed->dwProductVersionMS == 0 && fixed->dwProductVersionLS == 0x30000,
          "product version");
    CHECK(fixed->dwFileOS == 4 && fixed->dwFileType == 1, "file OS %lu, type %lu", fixed->dwFileOS,
          fixed->dwFileType);
  }
  value = NULL;
  /* One translation is two 16-bit words, language and code page. A second one would make the
     length 8. */
  CHECK(VerQueryValueA(data, "\\VarFileInfo\\Translation", &value, &length) && length == 4,
        "not one translation");
  if (value != NULL && length == 4) {
    const WORD* words = value;
    CHECK(words[0] == 0x0411 && words[1] == 932, "translation 0x%04X, %u: not Japanese, 932",
          words[0], words[1]);
  }
  static const char* const kStrings[][2] = {
      {"FileDescription", "QTL to DIB filter"},
      {"FileVersion", "0.0.3.0"},
      {"ProductVersion", "003"},
      {"InternalName", "qtlimp"},
      {"OriginalFilename", "qtlimp.sph"},
  };
  for (size_t i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
    /* The table's key is the translation in hexadecimal: language 0411, then 03A4, which is 932.
       The prefix is 25 characters and the longest key 16, so 96 bytes are enough. */
    char path[96] = "\\StringFileInfo\\041103A4\\";
    strcat(path, kStrings[i][0]);
    value = NULL;
    const BOOL found = VerQueryValueA(data, path, &value, &length);
    CHECK(found && value != NULL && strcmp(value, kStrings[i][1]) == 0, "%s is %s, not %s",
          kStrings[i][0], found && value ? (const char*)value : "missing", kStrings[i][1]);
  }
  value = NULL;
  CHECK(!VerQueryValueA(data, "\\StringFileInfo\\040904B0\\FileDescription", &value, &length),
        "a second string table");
  /* The pointers from VerQueryValueA lead into this block, so it is freed after the last query. */
  free(data);
}

void RunModuleChecks(void) {
  CheckFile();
  CheckOrdinals();
  CheckVersionResource();
}
