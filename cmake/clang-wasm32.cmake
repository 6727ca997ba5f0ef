# Building the core for the web: wasm32 with clang and wasm-ld 19, over
# Debian's WASI C library (wasi-libc) and libc++ headers. The module is a
# reactor (no main) whose only imports are the few the host provides
# (web/qtlimp.js).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(QTL_WASM ON)

set(QTL_TRIPLET wasm32-wasi)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${QTL_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${QTL_TRIPLET})
# The compiler test links no program of its own.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
