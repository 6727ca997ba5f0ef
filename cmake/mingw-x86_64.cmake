# Cross-compiling the 64-bit plug-in, qtlimp.sph, with mingw-w64.
set(QTL_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
