# `make package` (cpack -G DEB in an optimised build tree): two Debian
# packages with the layout of install.cmake under /usr, one per install
# component:
#   qz-isp-cli  qzisp-cli, qzisp-sim, model data, udev rule, their manual
#               pages, completion, README.Debian; no Qt, so a headless
#               station gets the command-line tool alone
#   qz-isp      the desktop program with its desktop entry, icons, MIME type
#               and metainfo; depends on qz-isp-cli of the same version
# and each one's debug symbols in a -dbgsym package. The version is the
# project's (project() in the top-level CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET qzisp)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_PACKAGE_NAME ${QZISP_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the QZ-ISP developers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QZISP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QZISP_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies from the binaries (dpkg-shlibdeps), added to the
# Depends given here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The binaries' debug information goes to qz-isp-cli-dbgsym and qz-isp-dbgsym
# (/usr/lib/debug/.build-id/...), found by build id as Debian's is; CPack
# strips the packaged binaries itself once it has taken it out, so they must
# reach it unstripped.
# ... and cmake/finish_dbgsym completes those packages as Debian's are. The
# sanitizer build's packages (make test) are stripped without them: splitting
# and compressing its instrumented binaries would double the test's time.
if(QZISP_SANITIZE)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_QZISP_FINISH_DBGSYM ${PROJECT_SOURCE_DIR}/cmake/finish_dbgsym)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_post_build.cmake)
endif()

# CPack indents these texts and turns the empty line into the paragraph mark.
set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${QZISP_CLI_PACKAGE_NAME})
set(CPACK_DEBIAN_CLI_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_CLI_DESCRIPTION
"production programmer for 8051-class flash microcontrollers (command line)
QZ-ISP loads a firmware image (Intel HEX, BIN) or a project file, sets the
chip model, option bytes, protection, pages and per-chip serial numbers, and
programs chips through up to 40 programmer adapters at once, USB serial or
USB HID.

This package holds the command-line tool qzisp-cli for scripts and
production lines (with an optional PostgreSQL line database), the chip
simulator qzisp-sim, sample model descriptions, and the udev rule that gives
the logged-in user access to the adapters.")
# libpq is loaded when a line database is first used, not linked, so
# dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libpq5")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "postgresql")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${QZISP_LINUX}/postinst ${QZISP_LINUX}/postrm)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME ${QZISP_PACKAGE_NAME})
set(CPACK_DEBIAN_GUI_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_GUI_DESCRIPTION
"production programmer for 8051-class flash microcontrollers (desktop)
QZ-ISP loads a firmware image (Intel HEX, BIN) or a project file, sets the
chip model, option bytes, protection, pages and per-chip serial numbers, and
programs chips through up to 40 programmer adapters at once, USB serial or
USB HID.

This package holds the desktop program qzisp, in Chinese or English, with
its help document, desktop entry and the file type of its project files.")
# The interface is Chinese for Chinese locales: a font that draws it, and
# the command-line package of this very version (shared data, udev rule).
# The update reminder loads libcurl only when it is switched on.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
    "${QZISP_CLI_PACKAGE_NAME} (= ${PROJECT_VERSION}), fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "libcurl4, qt6-translations-l10n")
set(CPACK_DEBIAN_GUI_PACKAGE_SUGGESTS "evince | pdf-viewer")

# Install with CMAKE_INSTALL_PREFIX=/usr into a staging DESTDIR, so the udev
# rule's destination is chosen as for /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
