# Fails when a source under src/ includes a header of a folder above its own:
# the arrows point one way, shell -> server -> web -> connection -> update, capture,
# input, auth, file-transfer logic -> wire, log -> platform. The include roots
# of the build already keep a library from compiling such an include; this
# check also covers headers no library of the folder happens to compile, and
# says which arrow an include breaks.
#
#   cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# What each folder may include besides itself. A folder not listed here is
# one nobody expected: the check fails until it gets a line.
set(allowed_shell server web connection connection/filetransfer update capture input auth wire log platform)
set(allowed_server web connection connection/filetransfer update capture input auth wire log platform)
set(allowed_web connection connection/filetransfer update capture input auth wire log platform)
set(allowed_connection connection/filetransfer update capture input auth wire log platform)
set(allowed_connection/filetransfer wire log platform)
set(allowed_update wire)
set(allowed_capture log platform)
set(allowed_input platform)
set(allowed_auth platform)
set(allowed_wire "")
set(allowed_log platform)
set(allowed_platform "")
set(folders shell server web connection/filetransfer connection update capture input auth wire log platform)

set(pattern "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+(/filetransfer)?)/")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(offences "")
foreach(source IN LISTS sources)
  # The folder a source belongs to: the longest listed folder it lies in.
  set(own "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${source}" 0 ${length} prefix)
    if(prefix STREQUAL "${folder}/")
      set(own ${folder})
      break()
    endif()
  endforeach()
  if(own STREQUAL "")
    list(APPEND offences "src/${source}: lies in no folder the layers know")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${pattern}" ignored "${line}")
    set(target ${CMAKE_MATCH_1})
    if(NOT target IN_LIST folders)
      # The first word may be a folder's own sub-folder ("platform/fs/..."):
      # only the known folders are layers.
      continue()
    endif()
    if(target STREQUAL own OR target IN_LIST allowed_${own})
      continue()
    endif()
    string(STRIP "${line}" line)
    list(APPEND offences "src/${source} (${own}): ${line}")
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " report)
  message(FATAL_ERROR "An include points up the layers:\n  ${report}")
endif()
