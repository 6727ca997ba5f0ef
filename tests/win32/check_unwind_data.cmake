# Every function of the plug-in's own code in a 64-bit module has an entry in
# its function table (.pdata): the system dispatches a host's exceptions by
# walking the stack through these entries, so a function without one would
# take the host down as its exception passes.
#
#   cmake -DOBJDUMP=... -DNM=... -DMODULE=qtlimp.sph -P check_unwind_data.cmake
execute_process(COMMAND ${OBJDUMP} -x ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -x ${MODULE} failed")
endif()
# " <vma>:\t<begin> <end> <unwind data>", all addresses 16 hex digits wide, so
# that comparing them as strings compares them as numbers.
string(REGEX MATCHALL "\n [0-9a-f]+:\t[0-9a-f]+ [0-9a-f]+ [0-9a-f]+" rows "${dump}")
set(ranges "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "\t([0-9a-f]+) ([0-9a-f]+)" _ "${row}")
  list(APPEND ranges "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
endforeach()
list(LENGTH ranges count)
if(count EQUAL 0)
  message(FATAL_ERROR "${MODULE} has no function table")
endif()

# Our functions: everything in namespace qtl, and the extern "C" ones (the
# exports, not the import thunks of the system functions beside them).
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols)
string(REGEX MATCHALL "[0-9a-f]+ [Tt] (_ZN3qtl|_ZNK3qtl|GetP(lugin|icture|review)|IsSupported|Qtl|Dll)[^\n]*" ours "${symbols}")
set(missing "")
foreach(symbol IN LISTS ours)
  string(REGEX MATCH "^([0-9a-f]+) [Tt] (.*)$" _ "${symbol}")
  set(address ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(found FALSE)
  foreach(range IN LISTS ranges)
    string(REPLACE "-" ";" bounds "${range}")
    list(GET bounds 0 begin)
    list(GET bounds 1 end)
    if(NOT address STRLESS begin AND address STRLESS end)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing "${name}")
  endif()
endforeach()
list(LENGTH ours checked)
if(checked LESS 20)
  message(FATAL_ERROR "only ${checked} functions of our own found in ${MODULE}")
endif()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "functions without unwind data in ${MODULE}:\n  ${text}")
endif()
message(STATUS "${checked} functions of ours, each with unwind data (${count} entries)")
