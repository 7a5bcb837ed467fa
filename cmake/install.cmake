# What `cmake --install` (make install, make package) lays out under the
# prefix:
#   bin/qzisp  bin/qzisp-cli  bin/qzisp-sim
#   share/qz-isp/MCU/*.dev  share/qz-isp/Dll/set.dll  share/qz-isp/DOC/help*.pdf
#   share/man/man1/qzisp.1.gz  qzisp-cli.1.gz  qzisp-sim.1.gz
#   share/applications/qzisp.desktop  share/icons/hicolor/*/apps/qzisp.{svg,png}
#   share/bash-completion/completions/qzisp-cli
#   share/mime/packages/qzisp.xml  share/metainfo/org.qz_isp.qzisp.metainfo.xml
#   share/doc/qz-isp-cli/  copyright changelog.gz README.md.gz README.Debian
#   share/doc/qz-isp/      copyright changelog.gz
# and the adapters' udev rule where udev reads it. The programs find their
# data as ../share/qz-isp from bin/, so bin and share stay side by side.
#
# Two install components, one Debian package each (package.cmake): "cli"
# (qzisp-cli, qzisp-sim, their data, the udev rule, their manual pages, the
# completion; no Qt) and "gui" (qzisp, its help PDF, manual page, desktop
# entry, icons, MIME type and metainfo).
set(QZISP_LINUX ${PROJECT_SOURCE_DIR}/resources/linux)
set(QZISP_GEN ${CMAKE_BINARY_DIR}/install-files)
set(QZISP_DATA_DEST share/qz-isp)
set(QZISP_PACKAGE_NAME qz-isp)
set(QZISP_CLI_PACKAGE_NAME qz-isp-cli)
set(QZISP_PACKAGE_MAINTAINER "QZ-ISP maintainers <maintainers@qz-isp.org>" CACHE STRING
    "Maintainer named in the Debian packages and their changelogs")
# Build trees configured before carry the former placeholder in their cache.
if(QZISP_PACKAGE_MAINTAINER STREQUAL "QZ-ISP maintainers <qz-isp@example.org>")
  set(QZISP_PACKAGE_MAINTAINER "QZ-ISP maintainers <maintainers@qz-isp.org>" CACHE STRING
      "Maintainer named in the Debian packages and their changelogs" FORCE)
endif()
set(QZISP_HOMEPAGE "https://qz-isp.org/")
set(QZISP_UDEV_RULES_DIR "" CACHE PATH
    "Where to install the udev rule (empty: <prefix>/lib/udev/rules.d for the prefix /usr, else /etc/udev/rules.d)")

find_program(QZISP_HELP2MAN help2man REQUIRED)
find_program(QZISP_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${QZISP_GEN})

# --- programs and data
install(TARGETS qzisp-cli qzisp-sim RUNTIME DESTINATION bin COMPONENT cli)
if(TARGET qzisp)
  install(TARGETS qzisp RUNTIME DESTINATION bin COMPONENT gui)
endif()
install(FILES ${QZISP_MODEL_FILES} DESTINATION ${QZISP_DATA_DEST}/MCU COMPONENT cli)
install(FILES ${CMAKE_BINARY_DIR}/bin/Dll/set.dll DESTINATION ${QZISP_DATA_DEST}/Dll COMPONENT cli)
if(TARGET qzisp_help_doc)
  install(FILES ${CMAKE_BINARY_DIR}/bin/DOC/help.pdf ${CMAKE_BINARY_DIR}/bin/DOC/help-zh.pdf
                ${CMAKE_BINARY_DIR}/bin/DOC/help-en.pdf
          DESTINATION ${QZISP_DATA_DEST}/DOC COMPONENT gui)
endif()

# --- the udev rule: packaged rules live in /usr/lib/udev/rules.d; udev does
# not look under other prefixes, so a local install puts the rule among the
# administrator's rules. Decided when installing, for the prefix in use; the
# environment variable QZISP_UDEV_RULES_DIR, then the cache entry, override
# (a relative folder is taken under the prefix).
install(CODE "
  set(dir \"\$ENV{QZISP_UDEV_RULES_DIR}\")
  if(NOT dir)
    set(dir \"${QZISP_UDEV_RULES_DIR}\")
  endif()
  if(NOT dir)
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
      set(dir \"/usr/lib/udev/rules.d\")
    else()
      set(dir \"/etc/udev/rules.d\")
    endif()
  endif()
  if(NOT IS_ABSOLUTE \"\${dir}\")
    set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
  endif()
  file(INSTALL DESTINATION \"\${dir}\" TYPE FILE
       FILES \"${QZISP_LINUX}/60-qzisp.rules\")
" COMPONENT cli)

# --- manual pages, written by help2man from each program's --help at build
# time (cmake/man_include.py), so they say what the programs print, with the
# sections --help does not hold (exit status, files, environment, examples)
# from resources/linux/man/NAME.h2m. Sanitizer builds run the programs here
# too; leak reports of a --help run are of no interest.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(qzisp_man_page target name component)
  set(dir ${QZISP_GEN}/man)
  set(page ${dir}/${target}.1)
  set(extra ${QZISP_LINUX}/man/${target}.h2m)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/man_include.py
            $<TARGET_FILE:${target}> ${dir}
    COMMAND ${QZISP_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            --source=QZ-ISP --manual=QZ-ISP "--name=${name}" --include=${dir}/${target}.h2m
            --include=${extra} --output=${page} ${dir}/bin/${target}
    COMMAND ${QZISP_GZIP} -9nf ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/man_include.py ${extra}
    COMMENT "Writing the manual page ${target}(1)"
    VERBATIM)
  install(FILES ${page}.gz DESTINATION share/man/man1 COMPONENT ${component})
  set_property(GLOBAL APPEND PROPERTY QZISP_MAN_PAGES ${page}.gz)
endfunction()
qzisp_man_page(qzisp-cli "command-line front end of the QZ-ISP microcontroller programmer" cli)
qzisp_man_page(qzisp-sim "simulated QZ-ISP programmer adapters and chips on pseudo-terminals" cli)
if(TARGET qzisp)
  qzisp_man_page(qzisp "QZ-ISP microcontroller programmer, desktop program" gui)
endif()
get_property(QZISP_MAN_PAGES GLOBAL PROPERTY QZISP_MAN_PAGES)

# --- desktop entry, icons, the project files' MIME type and the AppStream
# metainfo (the desktop program only)
set(QZISP_ICON_FILES)
if(TARGET qzisp)
  find_program(QZISP_RSVG_CONVERT rsvg-convert REQUIRED)
  install(FILES ${QZISP_LINUX}/qzisp.desktop DESTINATION share/applications COMPONENT gui)
  install(FILES ${QZISP_LINUX}/qzisp.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT gui)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${QZISP_GEN}/icons/${size}x${size}/qzisp.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QZISP_GEN}/icons/${size}x${size}
      COMMAND ${QZISP_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QZISP_LINUX}/qzisp.svg
      DEPENDS ${QZISP_LINUX}/qzisp.svg
      VERBATIM)
    list(APPEND QZISP_ICON_FILES ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT gui)
  endforeach()
  install(FILES ${QZISP_LINUX}/qzisp-mime.xml DESTINATION share/mime/packages RENAME qzisp.xml COMPONENT gui)
  string(TIMESTAMP QZISP_RELEASE_DATE "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH when set
  configure_file(${QZISP_LINUX}/org.qz_isp.qzisp.metainfo.xml.in
                 ${QZISP_GEN}/org.qz_isp.qzisp.metainfo.xml @ONLY)
  install(FILES ${QZISP_GEN}/org.qz_isp.qzisp.metainfo.xml DESTINATION share/metainfo COMPONENT gui)
endif()

# --- shell completion and the packages' documents: each package has its
# copyright and changelog; the command-line package, which the desktop one
# depends on, carries the README and README.Debian.
install(FILES ${QZISP_LINUX}/qzisp-cli.bash-completion
        DESTINATION share/bash-completion/completions RENAME qzisp-cli COMPONENT cli)
string(TIMESTAMP QZISP_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(QZISP_DOC_OUTPUTS)
foreach(pkg ${QZISP_CLI_PACKAGE_NAME} ${QZISP_PACKAGE_NAME})
  set(component cli)
  if(pkg STREQUAL QZISP_PACKAGE_NAME)
    set(component gui)
    if(NOT TARGET qzisp)
      continue()
    endif()
  endif()
  set(QZISP_CHANGELOG_PACKAGE ${pkg})
  configure_file(${QZISP_LINUX}/changelog.in ${QZISP_GEN}/${pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${QZISP_GEN}/${pkg}/changelog.gz
    COMMAND ${QZISP_GZIP} -9nc ${QZISP_GEN}/${pkg}/changelog > ${QZISP_GEN}/${pkg}/changelog.gz
    DEPENDS ${QZISP_GEN}/${pkg}/changelog)
  list(APPEND QZISP_DOC_OUTPUTS ${QZISP_GEN}/${pkg}/changelog.gz)
  install(FILES ${QZISP_LINUX}/copyright ${QZISP_GEN}/${pkg}/changelog.gz
          DESTINATION share/doc/${pkg} COMPONENT ${component})
endforeach()
add_custom_command(OUTPUT ${QZISP_GEN}/README.md.gz
  COMMAND ${QZISP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/README.md > ${QZISP_GEN}/README.md.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
list(APPEND QZISP_DOC_OUTPUTS ${QZISP_GEN}/README.md.gz)
install(FILES ${QZISP_GEN}/README.md.gz ${QZISP_LINUX}/README.Debian
        DESTINATION share/doc/${QZISP_CLI_PACKAGE_NAME} COMPONENT cli)

add_custom_target(qzisp_install_files ALL
  DEPENDS ${QZISP_MAN_PAGES} ${QZISP_ICON_FILES} ${QZISP_DOC_OUTPUTS})
