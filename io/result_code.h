// The core's result codes and the pointer-sized integer that travels with the
// progress callback. The values are those of the "00IN" interface, so the
// plug-in passes them on unchanged; every other face maps them once, in a
// table of its own.
#pragma once

#include <cstdint>

namespace qtl {

// A pointer-sized signed integer (LONG_PTR); 32 bits in the .spi.
using TLongPtr = intptr_t;

// How a routine of the core ended, when nothing was raised. Codes 2 (unknown
// format) and 7 belong to the interface but are never produced: data that is
// not QTL is BrokenData.
enum class TResultCode : int32_t {
  Success = 0,
  NotProvided = -1,   // function not provided, or an unsupported flag value
  Stopped = 1,        // the progress callback asked to stop
  BrokenData = 3,     // broken data, or data that is not QTL at all
  AllocFailed = 4,    // a block could not be allocated
  MemoryError = 5,    // a block could not be locked, or the allocator ran out
  ReadError = 6,      // a source delivered fewer bytes than were needed
  InternalError = 8,  // any other failure, an unopenable file included
};

}  // namespace qtl
