# Refuses an include from a lower folder of the geochemical engine into a higher one.
# Usage: cmake -DROOT=<folder holding core/ input/ ...> -P check_geochem_layers.cmake
# Layers, lowest first; a folder may include its own headers and those of lower layers.
set(_layers core input solver kinetics driver)

if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "check_geochem_layers: ROOT is not a folder: '${ROOT}'")
endif()

set(_bad "")
list(LENGTH _layers _count)
math(EXPR _last "${_count} - 1")
foreach(_rank RANGE ${_last})
  list(GET _layers ${_rank} _layer)
  file(GLOB_RECURSE _files "${ROOT}/${_layer}/*.h" "${ROOT}/${_layer}/*.cpp")
  foreach(_file ${_files})
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]geochem/")
    foreach(_line ${_includes})
      string(REGEX REPLACE "^[^\"<]*[\"<]geochem/([^/]+)/.*$" "\\1" _target "${_line}")
      list(FIND _layers "${_target}" _target_rank)
      if(_target_rank EQUAL -1 OR _target_rank GREATER _rank)
        file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
        string(STRIP "${_line}" _line)
        list(APPEND _bad "${_rel}: ${_line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_bad)
  list(JOIN _bad "\n  " _text)
  message(FATAL_ERROR "Includes against the engine's layers (${_layers}):\n  ${_text}")
endif()
message(STATUS "Geochemical layers: every include points down.")
