# Packages a user installs, made by CPack from the install rules (scripts/package.sh runs it):
#   Linux    a Debian package, vandrel_<version>-<release>_<arch>.deb
#   Windows  a ZIP to unpack anywhere, vandrel-<version>-win64.zip (from the MinGW cross build,
#            configured with CMAKE_INSTALL_BINDIR=. so the programs lie at the top)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "Vandrel developers")
# Debian wants "Name <address>" here; the builder of published packages names theirs.
set(CPACK_PACKAGE_CONTACT "Vandrel developers" CACHE STRING "Maintainer of the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater for Zevrin and Morvanlek flight instruments")
set(CPACK_PACKAGE_DESCRIPTION
    "Updates the firmware of Zevrin and Morvanlek handheld flight instruments
over a serial port or USB serial adapter: the M32C/87 serial I/O boot
protocol and the TOVA text protocol. It holds the updater's dialog
(vandrel, with the brand names fwupdate and bupdate) and the command-line
updater vandrel-flash.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debug information stays in the build; the packages carry stripped programs.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
elseif(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries come from dpkg-shlibdeps (dpkg-dev). Qt loads its platform plugins at run
  # time, which no linker sees, and Debian only recommends them: without qt6-qpa-plugins the
  # dialog does not start.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET vandrel)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
  endif()
endif()

include(CPack)
