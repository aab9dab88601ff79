# Checks the include graph of the source folders against their layers: a file may include
# headers of its own folder and of the folders below it, never of a folder above; and the
# listing's layers, below analysis/, include no library beyond the standard one.
#   cmake -DROOT=<source dir> -DLAYERS=text,geometry,... -P check_layers.cmake
# LAYERS lists the folders from the bottom up.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" LAYERS "${LAYERS}")
set(faults "")
list(LENGTH LAYERS layer_count)
set(position 0)
foreach(layer IN LISTS LAYERS)
  file(GLOB sources "${ROOT}/${layer}/*.hpp" "${ROOT}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${line}")
      list(FIND LAYERS "${folder}" used)
      if(used EQUAL -1)
        continue()  # a library's own header path
      endif()
      if(used GREATER position)
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        string(APPEND faults "  ${shown} includes ${folder}/, a layer above ${layer}/\n")
      endif()
    endforeach()
  endforeach()
  list(FIND LAYERS analysis analysis_position)
  if(position LESS analysis_position)
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" libraries REGEX "^[ \t]*#[ \t]*include[ \t]*<(gemmi/|zlib|nlohmann/)")
      if(libraries)
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        string(APPEND faults "  ${shown} includes a library beyond the standard one: ${libraries}\n")
      endif()
    endforeach()
  endif()
  math(EXPR position "${position} + 1")
endforeach()

if(faults)
  string(REPLACE ";" " <- " order "${LAYERS}")
  message(FATAL_ERROR "Includes against the layers (${order}):\n${faults}")
endif()
