/* The ARM64 test host: plain C over kernel32 and msvcrt, for a target with no
 * C++ library (so no GoogleTest). It loads qtlimp.sph from beside itself the
 * way a host does and checks it against fixtures written on the build
 * machine (write_fixtures.cpp). One group of checks per run:
 *
 *   qtl_arm64_host GROUP FIXTURE_FOLDER
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

/* --- Checks ------------------------------------------------------------------ */

extern int g_checks;
extern int g_failures;
/* The file name without its folders, for failure messages. */
const char* SourceName(const char* path);
/* The message goes straight to printf: Wine's msvcrt for ARM64 is not given a
 * va_list made by Windows code safely, so no vprintf. */
#define FAIL(...)                                             \
  do {                                                        \
    ++g_failures;                                             \
    printf("FAILED %s:%d: ", SourceName(__FILE__), __LINE__); \
    printf(__VA_ARGS__);                                      \
    printf("\n");                                             \
    fflush(NULL);                                             \
  } while (0)
#define CHECK(condition, ...)            \
  do {                                   \
    ++g_checks;                          \
    if (!(condition)) FAIL(__VA_ARGS__); \
  } while (0)

/* --- The interface, as a 64-bit host declares it ------------------------------ */

typedef int(__stdcall* ProgressCallback)(int nNum, int nDenom, LONG_PTR lData);

#pragma pack(push, 1)
typedef struct {
  LONG left, top, width, height;
  WORD x_density, y_density;
  SHORT colorDepth;
  BYTE padding[2]; /* keeps the 8-byte handle at offset 24 */
  HLOCAL hInfo;
} PictureInfo;
#pragma pack(pop)
_Static_assert(sizeof(PictureInfo) == 32 && offsetof(PictureInfo, hInfo) == 24, "host record");

typedef int(__stdcall* GetPluginInfoFn)(int infono, char* buf, int buflen);
typedef int(__stdcall* GetPluginInfoWFn)(int infono, wchar_t* buf, int buflen);
typedef int(__stdcall* IsSupportedFn)(const char* filename, DWORD_PTR dw);
typedef int(__stdcall* IsSupportedWFn)(const wchar_t* filename, DWORD_PTR dw);
typedef int(__stdcall* GetPictureInfoFn)(const char* buf, LONG_PTR len, unsigned flag,
                                         PictureInfo* info);
typedef int(__stdcall* GetPictureInfoWFn)(const wchar_t* buf, LONG_PTR len, unsigned flag,
                                          PictureInfo* info);
typedef int(__stdcall* GetPictureFn)(const char* buf, LONG_PTR len, unsigned flag, HLOCAL* pHBInfo,
                                     HLOCAL* pHBm, ProgressCallback callback, LONG_PTR lData);
typedef int(__stdcall* GetPictureWFn)(const wchar_t* buf, LONG_PTR len, unsigned flag,
                                      HLOCAL* pHBInfo, HLOCAL* pHBm, ProgressCallback callback,
                                      LONG_PTR lData);

typedef struct {
  HMODULE module;
  GetPluginInfoFn GetPluginInfo;
  IsSupportedFn IsSupported;
  GetPictureInfoFn GetPictureInfo;
  GetPictureFn GetPicture;
  GetPictureFn GetPreview;
  GetPluginInfoWFn GetPluginInfoW;
  IsSupportedWFn IsSupportedW;
  GetPictureInfoWFn GetPictureInfoW;
  GetPictureWFn GetPictureW;
  GetPictureWFn GetPreviewW;
} Plugin;

/* The module beside this program; false (and a failure) when it or one of its
 * ten exports is missing. */
const char* PluginPath(void);
BOOL LoadPlugin(Plugin* plugin);
void UnloadPlugin(Plugin* plugin);

/* --- Fixtures and files ------------------------------------------------------- */

typedef struct {
  uint8_t* bytes;
  size_t size;
} Bytes;

/* FIXTURE_FOLDER\name, in a buffer that the next call reuses. */
const char* FixturePath(const char* name);
void SetFixtureFolder(const char* folder);
/* The whole file, or {NULL, 0} (and a failure) when it cannot be read. */
Bytes ReadFixture(const char* name);
void FreeBytes(Bytes* bytes);

/* A block's bytes equal `expected`; the block is live, unlocked and as large. */
BOOL BlockEquals(HLOCAL block, const Bytes* expected, const char* what, const char* name);

/* The groups. */
void RunModuleChecks(void);
void RunIdentityChecks(void);
void RunPictureChecks(void);
void RunPictureChecksCp932(void);
void RunBrokenChecks(void);
void RunFailureChecks(void);
void RunThreadChecks(void);
void RunLifecycleChecks(void);
void RunStackChecks(void);
void RunUnwindChecks(void);
