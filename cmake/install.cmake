# Installation (GNUInstallDirs) and the Debian package (`make package`, CPack).
include(GNUInstallDirs)

set(KORIV_IDENTIFIER "io.koriv.desktop.voip")
set(KORIV_PROGRAM "koriv-voip")
# The program names its X window class, and its Wayland app_id, after the
# launcher's identifier; the launcher says so for desktops that match windows
# by their class.
set(KORIV_WM_CLASS "${KORIV_IDENTIFIER}")
set(KORIV_RELEASE_DATE "2026-12-31")
# Addresses the software-centre metadata points to, on the service's domain
# unless given; the screenshot is docs/screenshot.png published there.
if(NOT DEFINED KORIV_HOMEPAGE_URL)
  set(KORIV_HOMEPAGE_URL "https://${KORIV_SERVICE_DOMAIN}/")
endif()
if(NOT DEFINED KORIV_SCREENSHOT_URL)
  set(KORIV_SCREENSHOT_URL "https://${KORIV_SERVICE_DOMAIN}/desktop/screenshot.png")
endif()
set(KORIV_PACKAGE_MAINTAINER "Koriv <desktop@${KORIV_SERVICE_DOMAIN}>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

set(data "${CMAKE_BINARY_DIR}/data")
configure_file(data/${KORIV_IDENTIFIER}.desktop.in "${data}/${KORIV_IDENTIFIER}.desktop" @ONLY)
configure_file(data/${KORIV_IDENTIFIER}.metainfo.xml.in "${data}/${KORIV_IDENTIFIER}.metainfo.xml" @ONLY)
# Debian wants the changelog and the manual page compressed, reproducibly (no
# name, no time stamp). Made here rather than by a build step, so that a build
# of the program alone can be packaged.
foreach(file changelog ${KORIV_PROGRAM}.1)
  configure_file(data/${file}.in "${data}/${file}" @ONLY)
  execute_process(COMMAND gzip -9nc "${data}/${file}" OUTPUT_FILE "${data}/${file}.gz" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS koriv-voip RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The program finds its library of names to search first in the package's
# own folder, wherever the package is unpacked.
if(TARGET koriv-lookup-first)
  set_target_properties(koriv-voip PROPERTIES INSTALL_RPATH "\$ORIGIN/${KORIV_LIBRARY_FROM_BINDIR}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${KORIV_LIBRARY_INSTALL_FULL_DIR}")
endif()
install(FILES "${data}/${KORIV_IDENTIFIER}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${data}/${KORIV_IDENTIFIER}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${data}/${KORIV_PROGRAM}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
foreach(entry "16|16x16.png" "32|32x32.png" "48|48x48.png" "64|64x64.png" "128|128x128.png" "256|128x128@2x.png")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 size)
  list(GET entry 1 file)
  install(FILES "icons/${file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${KORIV_IDENTIFIER}.png")
endforeach()
# Debian's place for these, named after the package rather than the project.
install(FILES data/copyright "${data}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${KORIV_PROGRAM}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KORIV_PROGRAM}")
set(CPACK_PACKAGE_VENDOR "Koriv")
set(CPACK_PACKAGE_CONTACT "${KORIV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop softphone for the Koriv VoIP panel")
set(CPACK_PACKAGE_DESCRIPTION "Koriv VoIP opens the Koriv service's VoIP panel in a window of its own.
Pages of the service's secure addresses may also read texts aloud through
speech-dispatcher and download and start the program's own updates.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORIV_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
