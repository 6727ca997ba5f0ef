/* The program's entry point (there is no C run-time start-up for this target)
 * and the choice of a group of checks. */
#include <stdio.h>
#include <string.h>

#include "host.h"

typedef struct {
  int newmode;
} StartupInfo;
/* msvcrt's own argument parsing, as a run-time's start-up uses it. */
extern int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int glob, StartupInfo* si);

static const struct {
  const char* name;
  void (*run)(void);
} kGroups[] = {
    {"module", RunModuleChecks},    {"identity", RunIdentityChecks},
    {"pictures", RunPictureChecks}, {"pictures-cp932", RunPictureChecksCp932},
    {"broken", RunBrokenChecks},    {"failures", RunFailureChecks},
    {"threads", RunThreadChecks},   {"lifecycle", RunLifecycleChecks},
    {"stack", RunStackChecks},      {"unwind", RunUnwindChecks},
};

static int Main(int argc, char** argv) {
  if (argc != 3) {
    printf("usage: qtl_arm64_host GROUP FIXTURE_FOLDER\n");
    return 2;
  }
  SetFixtureFolder(argv[2]);
  for (size_t i = 0; i < sizeof kGroups / sizeof kGroups[0]; ++i) {
    if (strcmp(argv[1], kGroups[i].name) != 0) continue;
    kGroups[i].run();
    if (g_failures == 0) {
      printf("%s: %d checks passed\n", argv[1], g_checks);
    } else {
      printf("%s: %d of %d checks failed\n", argv[1], g_failures, g_checks);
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
