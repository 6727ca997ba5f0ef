// A clean-up that runs when a host's exception passes through an exported call.
//
// Hosts raise exceptions in their progress callbacks (C++ and structured
// exceptions alike) and catch them around the plug-in call. This module is
// built without exception tables, so none of its destructors runs as such an
// exception unwinds through it: the call's file would stay open, unshared,
// and its blocks allocated and locked. CallGuarded registers a handler for
// the unwinding with the system's own mechanism, which needs no C++ run-time:
//
//   unwind_guard_i686.cpp      a frame handler on the fs:[0] chain
//   unwind_guard_x86_64.cpp    a function whose unwind data names a handler
//   unwind_guard_portable.cpp  no handler (Linux, where no host exception
//                              crosses the module)
//
// The build chooses one. The handler runs `abandon` and lets the exception go
// on; nothing of ours catches it.
#pragma once

namespace qtl {

using TGuardedWork = int (*)(void* context);
using TAbandonWork = void (*)(void* context);

// Returns work(context). Should an exception unwind through the call,
// abandon(context) runs once, before the exception goes on to the host's
// handler; `context` must live in a frame outside the call.
extern "C" int QtlCallGuarded(TGuardedWork work, TAbandonWork abandon, void* context);

inline int CallGuarded(TGuardedWork work, TAbandonWork abandon, void* context) {
  return QtlCallGuarded(work, abandon, context);
}

}  // namespace qtl
