# Installation (cmake --install build --prefix P) and the Debian package
# (cpack -G DEB in the build folder): the three programs in P/bin, the
# resources in P/share/kelvra-helper (the app finds them from its own path),
# the desktop entry and its icon in the usual sizes.
include(GNUInstallDirs)

set(KELVRA_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/kelvra-helper.svg)
set(KELVRA_ICON_SIZES 16 24 32 48 64 128 256 512)

# An install keeps a list of its own of what it wrote, in the prefix: the files,
# and the folders that it made (cmake/installed_files.cmake, which runs before
# the first rule and after the last). scripts/uninstall.sh PREFIX removes
# exactly those, whatever was built or packaged since: the build's
# install_manifest.txt is rewritten by every install, cpack's included.
# These are all the folders that the rules below install into; an install
# whose rule writes elsewhere fails, so that a new one is added here.
set(KELVRA_INSTALL_DIRS
  ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
  ${CMAKE_INSTALL_DATADIR}/kelvra-helper ${CMAKE_INSTALL_DATADIR}/kelvra-helper/exiftool
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${KELVRA_ICON_SIZES})
  list(APPEND KELVRA_INSTALL_DIRS ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "set(KELVRA_INSTALL_DIRS \"${KELVRA_INSTALL_DIRS}\")
  set(KELVRA_INSTALL_LIST \"${CMAKE_INSTALL_DATADIR}/kelvra-helper/installed-files.txt\")
  set(KELVRA_INSTALL_STEP before)")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/installed_files.cmake)
find_program(KELVRA_VIPS vips REQUIRED)
set(KELVRA_ICON_PNGS)
foreach(size ${KELVRA_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/kelvra-helper.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${KELVRA_VIPS} thumbnail ${KELVRA_ICON_SVG} ${png} ${size}
    DEPENDS ${KELVRA_ICON_SVG}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND KELVRA_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kelvra-icons ALL DEPENDS ${KELVRA_ICON_PNGS})

install(TARGETS kelvra-helper kelvra-bridge kelvra-sips RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVRA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvra-helper.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# ExifTool's configuration of our XMP group; the app looks for it in the
# resources (and, in a build tree, beside the program).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/exiftool/kelvra.config DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra-helper/exiftool)
# The demo roll maker, to try an installed copy without Lightroom.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/make-demo-batch.py DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra-helper)
# The list, after the last rule.
install(CODE "set(KELVRA_INSTALL_STEP after)")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/installed_files.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra-helper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvra")
set(CPACK_PACKAGE_CONTACT "Kelvra <support@kelvra.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kelvra Lightroom Plugin - Helper App Sidecar")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelvra-helper)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's programs carry no debug information (the build's keep it).
set(CPACK_STRIP_FILES TRUE)
# ExifTool writes the metadata (else the app downloads a copy); the demo roll
# needs python3, vips and exiftool.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libimage-exiftool-perl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, libvips-tools")
include(CPack)
