# The Debian package: `cmake --build build --target package` writes
# build/shelvarium_<version>_<arch>.deb from what `cmake --install` installs, below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shelvarium)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Shelvarium developers")
set(CPACK_PACKAGE_CONTACT "The Shelvarium developers <shelvarium@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "catalogue CDs and DVDs and search discs that are not in the drive")
set(CPACK_PACKAGE_DESCRIPTION
  "Shelvarium keeps a catalogue of an archive of CDs, DVDs and other media, so that you can
browse and search what is on discs that are not in the drive. The package holds the
desktop program shelvarium and the command-line tool shelvarium-cli.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the executables link come from dpkg-shlibdeps; Qt's SVG plugins are loaded at run time
# (the icons are SVG), so no linker sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(SHELVARIUM_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
endif()
include(CPack)
