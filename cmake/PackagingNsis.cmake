# The Windows installer: CPack's NSIS generator (makensis, from Debian's nsis on Linux) over
# the script in packaging/windows/, which installs per user or for all users.
set(CPACK_NSIS_PACKAGE_NAME "Vandrel Firmware Update")
set(CPACK_NSIS_DISPLAY_NAME "Vandrel Firmware Update ${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vandrel")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Vandrel")
# CPack takes NSIS.template.in from the module path before its own.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
