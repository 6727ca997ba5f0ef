# Installs the pixbuf component of the build in BUILD_DIR with --prefix STAGE
# and checks that every file lands under STAGE: the module in MODULEDIR, the
# thumbnailer entry and the image viewers' entries in DATADIR (both relative
# to the prefix), and nothing else anywhere.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DMODULEDIR=... -DDATADIR=... -P check_install.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component pixbuf --prefix "${STAGE}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()
# Every path cmake --install reports must be under the prefix.
string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]*" reported "${output}")
foreach(line IN LISTS reported)
  string(REGEX REPLACE "^-- [A-Za-z-]+: " "" path "${line}")
  string(FIND "${path}" "${STAGE}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "installed outside the prefix ${STAGE}: ${path}")
  endif()
endforeach()

set(expected
  "${STAGE}/${MODULEDIR}/libpixbufloader-qtl.so"
  "${STAGE}/${DATADIR}/thumbnailers/qtl.thumbnailer"
  "${STAGE}/${DATADIR}/applications/qtlimp-eog.desktop"
  "${STAGE}/${DATADIR}/applications/qtlimp-eom.desktop"
  "${STAGE}/${DATADIR}/applications/qtlimp-ristretto.desktop")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}\n${output}")
  endif()
endforeach()

# Nothing else: the component is these files.
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${STAGE}/*")
list(LENGTH installed count)
list(LENGTH expected expected_count)
if(NOT count EQUAL expected_count)
  message(FATAL_ERROR "the pixbuf component installs ${count} files: ${installed}")
endif()
message(STATUS "installed: ${expected}")
file(REMOVE_RECURSE "${STAGE}")
