# Cross build for 32-bit ARM with hard float (Debian's armhf): the cross compiler of
# crossbuild-essential-armhf and the armhf -dev packages installed through multiarch
# (dpkg --add-architecture armhf). The binaries run under qemu-arm, which finds the armhf
# dynamic loader and libraries where multiarch puts them, so no sysroot is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Optimised for this 32-bit target, gcc 12's object-size warnings fire falsely inside the
# standard library's memcpy and memmove: for a literal + std::string&& (-Wrestrict, reasoning
# about sizes up to the 32-bit maximum) and for a vector inserting another's bytes
# (-Warray-bounds, -Wstringop-overread, and -Wstringop-overflow of the same family). The
# native builds compile the same code with all of them on. -Wno-psabi quiets the note that
# gcc 7.1 changed how some aggregates are passed on ARM: nothing here links code that old.
set(quillora_armhf_flags
  "-Wno-restrict -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow -Wno-psabi")
# QUILLORA_ARMHF_ARM_STATE: code in ARM state instead of Thumb-2. The sanitizer build needs it:
# gcc's alignment check takes the odd address of a Thumb function bound to a reference
# (std::hex into a gtest message) for misaligned data.
if(QUILLORA_ARMHF_ARM_STATE)
  string(APPEND quillora_armhf_flags " -marm")
endif()
set(CMAKE_C_FLAGS_INIT "${quillora_armhf_flags}")
set(CMAKE_CXX_FLAGS_INIT "${quillora_armhf_flags}")

# Tests, test discovery and the tools the build runs go through the emulator, by a script that
# lets a program start itself again (see there).
find_program(QUILLORA_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-arm-run)

# Headers and libraries from the armhf multiarch folders only; build programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/${CMAKE_LIBRARY_ARCHITECTURE} /)

# pkg-config must describe the armhf libraries, never the host's.
set(QUILLORA_ARMHF_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
set(ENV{PKG_CONFIG_LIBDIR} "${QUILLORA_ARMHF_LIBDIR}/pkgconfig:/usr/share/pkgconfig")

# libvncserver-dev:armhf cannot be installed beside the amd64 one (it depends on -dev packages
# that are not co-installable), but its headers are the same for every architecture. With
# libvncclient1:armhf and the host's headers, a description of our own in the build tree
# links the armhf library.
# Try-compile projects read this file again in a scratch folder, in the same process: they must
# leave the environment alone.
set(quillora_vnc_library ${QUILLORA_ARMHF_LIBDIR}/libvncclient.so.1)
get_property(quillora_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT quillora_in_try_compile AND NOT EXISTS ${QUILLORA_ARMHF_LIBDIR}/pkgconfig/libvncclient.pc
   AND EXISTS ${quillora_vnc_library} AND EXISTS /usr/include/rfb/rfbclient.h)
  set(quillora_vnc_pc ${CMAKE_BINARY_DIR}/armhf-pkgconfig)
  file(MAKE_DIRECTORY ${quillora_vnc_pc}/lib)
  file(CREATE_LINK ${quillora_vnc_library} ${quillora_vnc_pc}/lib/libvncclient.so SYMBOLIC)
  file(WRITE ${quillora_vnc_pc}/libvncclient.pc
    "Name: LibVNCClient\nDescription: libvncclient1:armhf with the shared headers\n"
    "Version: 0.9.14\nLibs: -L${quillora_vnc_pc}/lib -lvncclient\nCflags:\n")
  set(ENV{PKG_CONFIG_PATH} ${quillora_vnc_pc})
elseif(NOT quillora_in_try_compile)
  unset(ENV{PKG_CONFIG_PATH})
endif()
