# bt_embed(<library> <symbol> <file>)
# Builds a static library holding the bytes of <file> as read-only data:
#   extern "C" const unsigned char <symbol>[];  extern "C" const unsigned int <symbol>_size;
# The source is generated at build time and regenerated when <file> changes.
set(BT_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(bt_embed library symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}_data.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P "${BT_EMBED_SCRIPT}"
    DEPENDS "${file}" "${BT_EMBED_SCRIPT}"
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  add_library(${library} STATIC "${out}")
endfunction()
