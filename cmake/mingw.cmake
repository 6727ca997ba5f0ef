# What the two mingw-w64 toolchain files share; they set QTL_MINGW_PROCESSOR
# (i686 or x86_64) and include this. The posix thread model is used because
# GoogleTest needs std::mutex; the plug-in itself uses no threads and no
# exceptions, so it links the same with either model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QTL_MINGW_PROCESSOR})
set(QTL_MINGW_TRIPLET ${QTL_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${QTL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QTL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QTL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QTL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Windows programs run under Wine, in a prefix of their own inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
