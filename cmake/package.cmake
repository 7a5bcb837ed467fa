# `make package` (cpack -G DEB in an optimised build tree): one Debian package
# with the layout of install.cmake under /usr. The version is the project's
# (project() in the top-level CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QZISP_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the QZ-ISP developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "production programmer for 8051-class flash microcontrollers")
# The summary is the package's synopsis; CPack indents this text and turns
# the empty line into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"QZ-ISP loads a firmware image (Intel HEX, BIN) or a project file, sets the
chip model, option bytes, protection, pages and per-chip serial numbers, and
programs chips through up to 40 programmer adapters at once, USB serial or
USB HID.

The package holds the desktop program qzisp, the command-line tool qzisp-cli
for scripts and production lines, the chip simulator qzisp-sim, sample model
descriptions, and the udev rule that gives the logged-in user access to the
adapters.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QZISP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QZISP_LINUX}/postinst ${QZISP_LINUX}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Install with CMAKE_INSTALL_PREFIX=/usr into a staging DESTDIR, so the udev
# rule's destination is chosen as for /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
