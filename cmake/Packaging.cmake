# Packages a user installs, made by CPack from the install rules (scripts/package.sh runs it):
#   Linux    a Debian package, vandrel_<version>-<release>_<arch>.deb
#   Windows  a ZIP to unpack anywhere, vandrel-<version>-win64.zip, and an installer,
#            vandrel-<version>-win64.exe (from the MinGW cross build, configured with
#            CMAKE_INSTALL_BINDIR=. so the programs lie at the top of both)
# A build with a firmware built in (VANDREL_FIRMWARE_FILE) names its packages after that
# firmware's header text, so that they are never taken for the file-picking release.
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "Vandrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater for Zevrin and Morvanlek flight instruments")
set(firmware_note "")
if(VANDREL_USE_EMBEDDED_IMAGE AND VANDREL_FIRMWARE_FILE)
  set(firmware_note "
.
This build carries the firmware ${VANDREL_FIRMWARE_HEADER} and
updates with it; it opens no firmware files.")
elseif(VANDREL_USE_EMBEDDED_IMAGE)
  set(firmware_note "
.
This build carries a generated demo firmware for the simulated instruments
in place of a real one: it is not for real instruments.")
endif()
set(CPACK_PACKAGE_DESCRIPTION
    "Updates the firmware of Zevrin and Morvanlek handheld flight instruments
over a serial port or USB serial adapter: the M32C/87 serial I/O boot
protocol and the TOVA text protocol. It holds the updater's dialog
(vandrel, with the brand names fwupdate and bupdate) and the command-line
updater vandrel-flash.${firmware_note}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH 0)
# Debug information stays in the build; the packages carry stripped programs.
set(CPACK_STRIP_FILES ON)

# "Zevrin MERO V5.03b" -> "zevrin-mero-v5.03b", for file names.
set(package_firmware "")
if(VANDREL_USE_EMBEDDED_IMAGE AND VANDREL_FIRMWARE_FILE)
  string(TOLOWER "${VANDREL_FIRMWARE_HEADER}" package_firmware)
  string(REGEX REPLACE "[^a-z0-9.+]+" "-" package_firmware "${package_firmware}")
  string(REGEX REPLACE "^-+|-+$" "" package_firmware "${package_firmware}")
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  if(package_firmware)
    set(CPACK_PACKAGE_FILE_NAME
        "${CPACK_PACKAGE_NAME}-${package_firmware}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingNsis.cmake)
elseif(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  if(package_firmware)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_DEBIAN_FILE_NAME
        "${CPACK_PACKAGE_NAME}-${package_firmware}_${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}_${deb_architecture}.deb")
  else()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries come from dpkg-shlibdeps (dpkg-dev). Qt loads its platform plugins at run
  # time, which no linker sees, and Debian only recommends them: without qt6-qpa-plugins the
  # dialog does not start. The German dialog takes the texts of Qt's own boxes and file
  # dialog from Qt's translations.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET vandrel)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
  endif()
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
