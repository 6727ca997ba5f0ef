// No host exception crosses the module on this platform: the work runs bare.
#include "io/unwind_guard.h"

extern "C" int QtlCallGuarded(qtl::TGuardedWork work, qtl::TAbandonWork /*abandon*/,
                              void* context) {
  return work(context);
}
