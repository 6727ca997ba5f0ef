# Cross-compiling the ARM64 plug-in, qtlimp.sph for Windows on ARM, with
# clang and lld. There is no mingw-w64 run-time for this target: the headers
# are mingw-w64's, the import libraries are made from .def files of our own
# (cmake/arm64/), and the module brings the little it needs from a C
# run-time itself (io/module_entry_bare.cpp, io/chkstk_arm64.S).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(QTL_BARE_RUNTIME ON)

set(QTL_LLVM_SUFFIX -19)
set(QTL_TRIPLET aarch64-w64-mingw32)
set(CMAKE_C_COMPILER clang${QTL_LLVM_SUFFIX})
set(CMAKE_CXX_COMPILER clang++${QTL_LLVM_SUFFIX})
set(CMAKE_ASM_COMPILER clang${QTL_LLVM_SUFFIX})
set(CMAKE_C_COMPILER_TARGET ${QTL_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${QTL_TRIPLET})
set(CMAKE_ASM_COMPILER_TARGET ${QTL_TRIPLET})
set(CMAKE_RC_COMPILER llvm-windres${QTL_LLVM_SUFFIX})
set(CMAKE_RC_FLAGS_INIT "--target=${QTL_TRIPLET} --preprocessor-arg=-nostdinc")
set(QTL_DLLTOOL llvm-dlltool${QTL_LLVM_SUFFIX})

# Only C headers (mingw-w64's, after clang's own); the few C++ headers the
# sources include are the small ones in cmake/arm64/include.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-resource-dir
  OUTPUT_VARIABLE QTL_CLANG_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QTL_BARE_INCLUDES
  "-nostdinc -isystem ${QTL_CLANG_RESOURCE_DIR}/include -isystem /usr/share/mingw-w64/include")
# No exception or RTTI run-time, no __cxa_guard_*, no atexit.
set(CMAKE_C_FLAGS_INIT "${QTL_BARE_INCLUDES}")
set(CMAKE_ASM_FLAGS_INIT "${QTL_BARE_INCLUDES}")
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc++ -isystem ${CMAKE_CURRENT_LIST_DIR}/arm64/include ${QTL_BARE_INCLUDES} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
# No start files and no libraries but those each target names.
set(QTL_BARE_LINK "-fuse-ld=lld --ld-path=ld.lld${QTL_LLVM_SUFFIX} -nostdlib -nostartfiles")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QTL_BARE_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QTL_BARE_LINK}")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
# CMake's test programs cannot link without a run-time.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# ARM64 programs run under arm64 Wine in a root of its own, through qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/arm64-wine-run.sh)
