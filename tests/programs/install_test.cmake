# cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DINPUT=<file> -P install_test.cmake
# cmake --install into a fresh prefix, then the installed sweep, run from
# elsewhere with nothing of the build on PATH: it must find the installed
# programs beside it and measure with them.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install: ${err}")
endif()
foreach(f bin/blocktally bin/blocktally-peers bin/blocktally-sweep share/blocktally/sweep_lib/cli.py)
  if(NOT EXISTS ${WORK}/prefix/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=/usr/bin:/bin
                        ${WORK}/prefix/bin/blocktally-sweep ${INPUT} --codecs zstd --levels zstd=1 --blocks 4
                        --peers lz4=1 --attempts 1 --out ${WORK}/out
                WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed sweep failed (${status}):\n${out}${err}")
endif()
file(READ ${WORK}/out/results.csv csv)
if(NOT csv MATCHES "zstd,1,4," OR NOT csv MATCHES "lz4 \\(peer\\),1,4,")
  message(FATAL_ERROR "results.csv lacks a run:\n${csv}")
endif()
file(REMOVE_RECURSE ${WORK})
