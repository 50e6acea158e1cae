# What `cmake --install` puts where (GNUInstallDirs), and the Debian package
# `cpack -G DEB` makes of it. The files that are not built live in dist/.
set(QUILLORA_DIST ${PROJECT_SOURCE_DIR}/dist)
set(QUILLORA_MAINTAINER
    "Quillora Server maintainers <maintainers@users.noreply.c-seed-968e9a9a.example>")
set(QUILLORA_PACKAGE_RELEASE 1)
set(QUILLORA_PACKAGE_VERSION ${PROJECT_VERSION}-${QUILLORA_PACKAGE_RELEASE})

install(TARGETS quillora quillora-reg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/ DESTINATION ${QUILLORA_INSTALL_RESOURCE_DIR}
        FILES_MATCHING PATTERN "*.txt")

# Man pages and the Debian changelog go in compressed, as Debian keeps them;
# -n leaves the time out so that the package is the same from build to build.
find_program(QUILLORA_GZIP gzip REQUIRED)
set(QUILLORA_DIST_OUT ${PROJECT_BINARY_DIR}/dist)
set(QUILLORA_DIST_GZIPPED)
function(quillora_dist_gzip source name)
  set(VERSION ${PROJECT_VERSION})
  set(PACKAGE_VERSION ${QUILLORA_PACKAGE_VERSION})
  set(MAINTAINER ${QUILLORA_MAINTAINER})
  configure_file(${QUILLORA_DIST}/${source} ${QUILLORA_DIST_OUT}/${name} @ONLY)
  add_custom_command(OUTPUT ${QUILLORA_DIST_OUT}/${name}.gz
    COMMAND ${QUILLORA_GZIP} -9nf -k ${QUILLORA_DIST_OUT}/${name}
    DEPENDS ${QUILLORA_DIST_OUT}/${name}
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(QUILLORA_DIST_GZIPPED ${QUILLORA_DIST_GZIPPED} ${QUILLORA_DIST_OUT}/${name}.gz PARENT_SCOPE)
endfunction()
quillora_dist_gzip(quillora.1 quillora.1)
quillora_dist_gzip(quillora-reg.1 quillora-reg.1)
quillora_dist_gzip(changelog.Debian changelog.Debian)
add_custom_target(quillora_dist ALL DEPENDS ${QUILLORA_DIST_GZIPPED})
install(FILES ${QUILLORA_DIST_OUT}/quillora.1.gz ${QUILLORA_DIST_OUT}/quillora-reg.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The units name the binary by its installed path, which is known only when
# installing: cpack installs under its own prefix (/usr), `cmake --install`
# under CMAKE_INSTALL_PREFIX or --prefix.
foreach(unit quillora.service quillora-system.service)
  install(CODE "
    set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${QUILLORA_DIST}/${unit}\" \"${QUILLORA_DIST_OUT}/units/${unit}\" @ONLY)")
endforeach()
install(FILES ${QUILLORA_DIST_OUT}/units/quillora.service DESTINATION lib/systemd/user)
install(FILES ${QUILLORA_DIST_OUT}/units/quillora-system.service DESTINATION lib/systemd/system)

configure_file(${QUILLORA_DIST}/copyright ${QUILLORA_DIST_OUT}/copyright @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QUILLORA_DIST_OUT}/copyright
        ${QUILLORA_DIST_OUT}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR "Quillora Server maintainers")
set(CPACK_PACKAGE_CONTACT ${QUILLORA_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VNC server for a small handheld device")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLORA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLORA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS novnc)
# Below the summary line; cpack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillora Server serves a device's screen to VNC viewers over RFB and takes
their keyboard and pointer input: the X display of the desktop session, a
Linux framebuffer console with input through uinput, or a virtual handheld.
UltraVNC viewers can also browse, download and upload the device's files.

It runs with its dialog in a terminal, as a systemd user service, or as a
system service on a board with no user login.")
include(CPack)
