/* The WIC client's entry point (there is no C run-time start-up for this
 * target) and the choice of a group of checks, each run in COM's
 * multi-threaded apartment. */
#include <stdio.h>
#include <string.h>

#include "wic_client.h"

typedef struct {
  int newmode;
} StartupInfo;
/* msvcrt's own argument parsing, as a run-time's start-up uses it. */
extern int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int glob, StartupInfo* si);

static const struct {
  const char* name;
  void (*run)(void);
} kGroups[] = {
    {"registry", RunWicRegistryChecks}, {"pictures", RunWicPictureChecks},
    {"broken", RunWicBrokenChecks},     {"lifecycle", RunWicLifecycleChecks},
    {"threads", RunWicThreadChecks},
};

static int Main(int argc, char** argv) {
  if (argc != 3) {
    printf("usage: qtl_arm64_wic_client GROUP FIXTURE_FOLDER\n");
    return 2;
  }
  SetFixtureFolder(argv[2]);
  for (size_t i = 0; i < sizeof kGroups / sizeof kGroups[0]; ++i) {
    if (strcmp(argv[1], kGroups[i].name) != 0) continue;
    const HRESULT com = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    CHECK(SUCCEEDED(com), "CoInitializeEx: 0x%08lX", (unsigned long)com);
    if (SUCCEEDED(com)) {
      kGroups[i].run();
      CoUninitialize();
    }
    if (g_failures == 0) {
      printf("wic %s: %d checks passed\n", argv[1], g_checks);
    } else {
      printf("wic %s: %d of %d checks failed\n", argv[1], g_failures, g_checks);
    }
    fflush(NULL);
    return g_failures == 0 ? 0 : 1;
  }
  printf("unknown group %s\n", argv[1]);
  return 2;
}

void __cdecl HostStart(void) {
  int argc = 0;
  char** argv = NULL;
  char** env = NULL;
  StartupInfo si = {0};
  __getmainargs(&argc, &argv, &env, 0, &si);
  ExitProcess((UINT)Main(argc, argv));
}
