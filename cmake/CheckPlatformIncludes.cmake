# Fails when a source outside src/platform includes a POSIX or Linux header:
# the platform layer is the only way down to the system, so that the rest
# of the program keeps to the names the layer offers.
#
#   cmake -DSOURCE_DIR=<src> -P CheckPlatformIncludes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(system_header
  "(arpa|netinet|net|sys|linux|asm|bits)/[^>]*"
  "unistd\\.h" "poll\\.h" "fcntl\\.h" "pthread\\.h" "dirent\\.h" "dlfcn\\.h"
  "ifaddrs\\.h" "netdb\\.h" "termios\\.h" "sched\\.h" "semaphore\\.h" "spawn\\.h"
  "syslog\\.h" "pwd\\.h" "grp\\.h" "X11/[^>]*")
list(JOIN system_header "|" alternatives)
set(pattern "^[ \t]*#[ \t]*include[ \t]*<(${alternatives})>")

file(GLOB_RECURSE sources "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp"
     "${SOURCE_DIR}/*.cc" "${SOURCE_DIR}/*.c")
set(offences "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  if(relative MATCHES "^platform/")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND offences "src/${relative}: ${line}")
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " report)
  message(FATAL_ERROR "Only src/platform may include POSIX or Linux headers:\n  ${report}")
endif()
