# What a build with control-flow protection says about the coroutine switch:
# its object is marked for IBT and not for shadow stacks (it copies return
# addresses off the stack and back), so the program is never marked for
# shadow stacks. Whether the program is marked for IBT also depends on the C
# library's start files, so that is only reported.
#   cmake -DREADELF=... -DPROGRAM=... -DOBJECTS="a.o;b.o" -P cet_marking.cmake
foreach(obj IN LISTS OBJECTS)
  if(obj MATCHES "switch_x86_64")
    set(switch_object "${obj}")
  endif()
endforeach()
if(NOT switch_object)
  message(FATAL_ERROR "no switch object among: ${OBJECTS}")
endif()
execute_process(COMMAND "${READELF}" -n "${switch_object}" OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT notes MATCHES "x86 feature: IBT" OR notes MATCHES "SHSTK")
  message(FATAL_ERROR "the switch object should be marked IBT only; readelf -n says:\n${notes}")
endif()
execute_process(COMMAND "${READELF}" -n "${PROGRAM}" OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR notes MATCHES "SHSTK")
  message(FATAL_ERROR "the program must not be marked for shadow stacks; readelf -n says:\n${notes}")
endif()
string(REGEX MATCH "x86 feature: [A-Z, ]*" feature "${notes}")
if(NOT feature)
  set(feature "no x86 feature property (an input without one, such as the C library's start files)")
endif()
message(STATUS "${PROGRAM}: ${feature}")
