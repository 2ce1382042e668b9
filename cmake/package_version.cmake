# bt_package_version(<var> <file> <fallback>): the version of the Debian
# package that installed <file>, as dpkg-query gives it, for a library whose
# header and interface state none; <fallback> where dpkg cannot say.
function(bt_package_version var file fallback)
  set(version "${fallback}")
  find_program(BT_DPKG_QUERY dpkg-query)
  if(BT_DPKG_QUERY)
    execute_process(COMMAND ${BT_DPKG_QUERY} -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    # "package[:arch]: path"
    if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)")
      execute_process(COMMAND ${BT_DPKG_QUERY} -W -f=\${Version} ${CMAKE_MATCH_1} OUTPUT_VARIABLE found
                      RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND found)
        set(version "${found}")
      endif()
    endif()
  endif()
  set(${var} "${version}" PARENT_SCOPE)
endfunction()
