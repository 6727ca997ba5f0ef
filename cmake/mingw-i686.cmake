# Cross-compiling the 32-bit plug-in, qtlimp.spi, with mingw-w64.
set(QTL_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
