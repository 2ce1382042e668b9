# cmake -DGIT=<git> -DSCRIPT=<commit.cmake> -DWORK=<scratch dir> -P commit_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/repo/sub ${WORK}/plain)
file(WRITE ${WORK}/repo/a.txt "one\n")
function(git)
  execute_process(COMMAND ${GIT} -C ${WORK}/repo ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${err}")
  endif()
endfunction()
git(init -q)
git(add a.txt)
git(-c user.name=t -c user.email=t@t commit -q -m one)
execute_process(COMMAND ${GIT} -C ${WORK}/repo rev-parse --short=12 HEAD OUTPUT_VARIABLE head
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# expect(<source dir> <commit>): the source file the script writes names it.
function(expect source commit)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUT=${WORK}/out.cpp -P ${SCRIPT}
                  RESULT_VARIABLE status)
  file(READ ${WORK}/out.cpp text)
  if(NOT status EQUAL 0 OR NOT text MATCHES "kBuildCommit\\[\\] = \"${commit}\";")
    message(FATAL_ERROR "${source}: expected ${commit}, got:\n${text}")
  endif()
endfunction()

expect(${WORK}/repo ${head})
file(WRITE ${WORK}/repo/untracked.txt "not a change of the commit\n")
expect(${WORK}/repo ${head})
file(APPEND ${WORK}/repo/a.txt "two\n")
expect(${WORK}/repo ${head}-dirty)
git(-c user.name=t -c user.email=t@t commit -q -am two)
execute_process(COMMAND ${GIT} -C ${WORK}/repo rev-parse --short=12 HEAD OUTPUT_VARIABLE next
                OUTPUT_STRIP_TRAILING_WHITESPACE)
expect(${WORK}/repo ${next})
expect(${WORK}/plain unknown)
expect(${WORK}/repo/sub unknown)  # inside a checkout, but not the top of one
file(REMOVE_RECURSE ${WORK})
