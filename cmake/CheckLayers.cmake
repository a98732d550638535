# cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
# Fails when an include runs from a lower layer of src/ to a higher one, or sideways between
# the areas of one layer, so that the layout stays the one the README draws. An area is a
# first-level folder of src/; folders not named here are not checked. Inside net the same holds
# for its own layers, the folder itself being its top.
set(_layers
  "model" "logger" "tools" "settings" "platform" "codec UIResources"
  "capture net rd ui" "session" "launch")

set(_rank 0)
foreach(_layer IN LISTS _layers)
  string(REPLACE " " ";" _areas "${_layer}")
  foreach(_area IN LISTS _areas)
    set(_rank_of_${_area} ${_rank})
  endforeach()
  math(EXPR _rank "${_rank} + 1")
endforeach()
set(_net_layers rtmpcore transport rtmp)

# The rank of a file inside net: its layer's index, the folder itself above all of them.
function(_net_rank path out)
  list(LENGTH _net_layers _top)
  set(_result ${_top})
  if(path MATCHES "^net/([^/]+)/")
    list(FIND _net_layers "${CMAKE_MATCH_1}" _index)
    if(_index GREATER_EQUAL 0)
      set(_result ${_index})
    endif()
  endif()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp"
     "${SOURCE_DIR}/*.mm")
set(_violations 0)
foreach(_file IN LISTS _files)
  string(REGEX MATCH "^[^/]+" _from "${_file}")
  if(_file STREQUAL _from OR NOT DEFINED _rank_of_${_from})
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _target "${_line}")
    # A name is looked up beside the including file first, as the compiler does; "../" steps
    # out of the folder are followed, so they cannot hide a way up.
    get_filename_component(_dir "${_file}" DIRECTORY)
    if(EXISTS "${SOURCE_DIR}/${_dir}/${_target}")
      cmake_path(SET _target NORMALIZE "${_dir}/${_target}")
    elseif(NOT EXISTS "${SOURCE_DIR}/${_target}")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" _to "${_target}")
    if(_to STREQUAL "net" AND _from STREQUAL "net")
      _net_rank("${_file}" _from_rank)
      _net_rank("${_target}" _to_rank)
      if(_to_rank GREATER _from_rank)
        message("${_file}: includes ${_target}, a higher layer of net")
        math(EXPR _violations "${_violations} + 1")
      endif()
      continue()
    endif()
    if(_to STREQUAL _from OR NOT DEFINED _rank_of_${_to})
      continue()
    endif()
    if(NOT _rank_of_${_to} LESS _rank_of_${_from})
      message("${_file}: ${_from} includes ${_target} of ${_to}, not a lower layer")
      math(EXPR _violations "${_violations} + 1")
    endif()
  endforeach()
endforeach()
if(_violations GREATER 0)
  message(FATAL_ERROR "${_violations} include(s) against the layers")
endif()
