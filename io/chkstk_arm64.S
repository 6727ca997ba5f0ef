// __chkstk for ARM64 Windows, which the compiler calls before it opens a stack
// frame of 4 KiB or more: x15 holds the frame's size in units of 16 bytes.
// Touches every page below sp down to the frame's end, in order, so that each
// guard page is met in turn and the stack grows. Changes only x16 and x17
// (scratch registers that any call may change) and the flags.
        .text
        .globl  __chkstk
        .p2align 2
        .def    __chkstk
        .scl    2
        .type   32
        .endef
        .seh_proc __chkstk
__chkstk:
        .seh_endprologue
        lsl     x16, x15, #4
        mov     x17, sp
1:
        sub     x17, x17, #4096
        subs    x16, x16, #4096
        ldr     xzr, [x17]
        b.gt    1b
        ret
        .seh_endproc
