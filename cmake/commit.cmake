# cmake -DSOURCE=<dir> -DOUT=<file> -P commit.cmake
# Writes the source file that defines kBuildCommit (programs/common/
# build_info.h), touching OUT only when its text changes: the commit checked
# out at SOURCE (12 hex digits), with "-dirty" when tracked files differ from
# it, or "unknown" when SOURCE is not the top of a git checkout or git is
# missing. The build runs it every time, so a new commit needs no new
# configure.
set(commit unknown)
find_program(BT_GIT git)
if(BT_GIT)
  execute_process(COMMAND ${BT_GIT} -C ${SOURCE} rev-parse --show-toplevel --short=12 HEAD
                  RESULT_VARIABLE status OUTPUT_VARIABLE lines ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" lines "${lines}")
  list(LENGTH lines count)
  if(status EQUAL 0 AND count EQUAL 2)
    list(GET lines 0 top)
    list(GET lines 1 head)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE}" source)
    if(top STREQUAL source)
      set(commit ${head})
      execute_process(COMMAND ${BT_GIT} -C ${SOURCE} status --porcelain --untracked-files=no
                      RESULT_VARIABLE status OUTPUT_VARIABLE changes ERROR_QUIET)
      if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
        string(APPEND commit "-dirty")
      endif()
    endif()
  endif()
endif()
set(text "// Made by the build (cmake/commit.cmake).\n#include \"common/build_info.h\"\n\nconst char kBuildCommit[] = \"${commit}\";\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
