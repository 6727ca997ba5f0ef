# Installs the qt<major> component of the build in BUILD_DIR with --prefix
# STAGE and checks that it is the module, in the folder under STAGE that the
# Qt's own tool (TOOL, asked with QUERY) names for image plug-ins relative to
# its prefix, as /usr/.../plugins/imageformats is to /usr, and the files
# OTHERS (relative to STAGE), and nothing else.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DCOMPONENT=qt6 -DMODULE=libqtlimp-qt6.so
#         -DTOOL=.../qtpaths -DQUERY=--query [-DOTHERS=a;b] -P check_install.cmake
foreach(variable QT_INSTALL_PREFIX QT_INSTALL_PLUGINS)
  execute_process(COMMAND "${TOOL}" ${QUERY} ${variable}
    OUTPUT_VARIABLE ${variable} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT ${variable})
    message(FATAL_ERROR "${TOOL} ${QUERY} ${variable} failed (${status})")
  endif()
endforeach()
file(RELATIVE_PATH folder "${QT_INSTALL_PREFIX}" "${QT_INSTALL_PLUGINS}/imageformats")

file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component ${COMPONENT} --prefix "${STAGE}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(expected "${STAGE}/${folder}/${MODULE}")
foreach(other IN LISTS OTHERS)
  list(APPEND expected "${STAGE}/${other}")
endforeach()
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${STAGE}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the ${COMPONENT} component installs [${installed}], not ${expected}\n${output}")
endif()
message(STATUS "installed: ${expected}")
file(REMOVE_RECURSE "${STAGE}")
