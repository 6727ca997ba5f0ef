# Installs the pixbuf component of the build in BUILD_DIR with DESTDIR=STAGE
# and checks that the module, the MIME type and the thumbnailer entry arrive
# under MODULEDIR and DATADIR.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DMODULEDIR=... -DDATADIR=... -P check_install.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component pixbuf
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(expected
  "${STAGE}${MODULEDIR}/libpixbufloader-qtl.so"
  "${STAGE}${DATADIR}/mime/packages/qtl-mime.xml"
  "${STAGE}${DATADIR}/thumbnailers/qtl.thumbnailer")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# Nothing else: the component is these three files.
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${STAGE}/*")
list(LENGTH installed count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "the pixbuf component installs ${count} files: ${installed}")
endif()
message(STATUS "installed: ${expected}")
file(REMOVE_RECURSE "${STAGE}")
