// Exact accounting of the C heap in the memory benchmark: malloc, calloc,
// realloc, free and the aligned forms are replaced for the whole program and
// counted in usable bytes. Linked only into qtl_bench_memory.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Usable bytes of the blocks allocated and not yet freed.
size_t QtlHeapInUse(void);
// The highest QtlHeapInUse() since the last QtlHeapResetPeak().
size_t QtlHeapPeak(void);
void QtlHeapResetPeak(void);

#ifdef __cplusplus
}
#endif
