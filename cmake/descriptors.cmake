# The lists of codecs and peers (src/descriptor_lists.cmake calls these):
#   bt_codec(<name> <descriptor> <folder>)   a codec of blocktally
#   bt_peer(<name> <descriptor> <folder>)    a peer of blocktally-peers
# <descriptor> is the `const Descriptor` the folder defines beside the hooks;
# the folder (added here the first time it is named) builds the library
# bt_<folder's name>. bt_write_descriptor_lists() then makes the libraries
# bt_codec_list and bt_peer_list, whose kCodecList and kPeerList hold the
# entries in the order of the lines. Read the names back with
#   get_property(names GLOBAL PROPERTY BT_CODEC_NAMES)   (or BT_PEER_NAMES)

function(_bt_list_entry kind name descriptor folder)
  get_property(names GLOBAL PROPERTY BT_${kind}_NAMES)
  if(name IN_LIST names)
    message(FATAL_ERROR "${name} is listed twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY BT_${kind}_NAMES ${name})
  set_property(GLOBAL APPEND PROPERTY BT_${kind}_DESCRIPTORS ${descriptor})
  get_filename_component(lib ${folder} NAME)
  set_property(GLOBAL APPEND PROPERTY BT_${kind}_LIBRARIES bt_${lib})
  get_property(added GLOBAL PROPERTY BT_LIST_FOLDERS)
  if(NOT folder IN_LIST added)
    set_property(GLOBAL APPEND PROPERTY BT_LIST_FOLDERS ${folder})
    add_subdirectory(${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_BINARY_DIR}/${folder})
  endif()
endfunction()

function(bt_codec name descriptor folder)
  _bt_list_entry(CODEC ${name} ${descriptor} ${folder})
endfunction()

function(bt_peer name descriptor folder)
  _bt_list_entry(PEER ${name} ${descriptor} ${folder})
endfunction()

# One generated source per list, rewritten only when the list changes.
function(_bt_write_list kind library variable)
  get_property(descriptors GLOBAL PROPERTY BT_${kind}_DESCRIPTORS)
  get_property(libraries GLOBAL PROPERTY BT_${kind}_LIBRARIES)
  list(REMOVE_DUPLICATES libraries)
  set(text "// Made by the build from src/descriptor_lists.cmake.\n#include \"driver/descriptor.h\"\n\n")
  set(entries "")
  foreach(d IN LISTS descriptors)
    string(APPEND text "extern const Descriptor ${d};\n")
    string(APPEND entries "    &${d},\n")
  endforeach()
  list(LENGTH descriptors count)
  string(APPEND text "\nnamespace {\nconst Descriptor* const kEntries[] = {\n${entries}};\n}  // namespace\n\n"
         "const DescriptorList ${variable} = {kEntries, ${count}};\n")
  set(out ${PROJECT_BINARY_DIR}/descriptors/${library}.cpp)
  file(WRITE ${out}.new "${text}")
  configure_file(${out}.new ${out} COPYONLY)
  add_library(${library} STATIC ${out})
  target_link_libraries(${library} PUBLIC bt_driver ${libraries})
endfunction()

function(bt_write_descriptor_lists)
  _bt_write_list(CODEC bt_codec_list kCodecList)
  _bt_write_list(PEER bt_peer_list kPeerList)
endfunction()
