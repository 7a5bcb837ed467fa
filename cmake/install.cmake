# What `cmake --install` (make install, make package) lays out under the
# prefix:
#   bin/qzisp  bin/qzisp-cli  bin/qzisp-sim
#   share/qz-isp/MCU/*.dev  share/qz-isp/Dll/set.dll  share/qz-isp/DOC/help.pdf
#   share/man/man1/qzisp.1.gz  qzisp-cli.1.gz  qzisp-sim.1.gz
#   share/applications/qzisp.desktop  share/icons/hicolor/*/apps/qzisp.{svg,png}
#   share/bash-completion/completions/qzisp-cli
#   share/doc/qz-isp/copyright  changelog.gz
# and the adapters' udev rule where udev reads it. The programs find their
# data as ../share/qz-isp from bin/, so bin and share stay side by side.
set(QZISP_LINUX ${PROJECT_SOURCE_DIR}/resources/linux)
set(QZISP_GEN ${CMAKE_BINARY_DIR}/install-files)
set(QZISP_DATA_DEST share/qz-isp)
set(QZISP_PACKAGE_NAME qz-isp)
set(QZISP_PACKAGE_MAINTAINER "QZ-ISP maintainers <qz-isp@example.org>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")
set(QZISP_UDEV_RULES_DIR "" CACHE PATH
    "Where to install the udev rule (empty: <prefix>/lib/udev/rules.d for the prefix /usr, else /etc/udev/rules.d)")

find_program(QZISP_HELP2MAN help2man REQUIRED)
find_program(QZISP_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${QZISP_GEN})

# --- programs and data
set(QZISP_PROGRAMS qzisp-cli)
foreach(t qzisp-sim qzisp)
  if(TARGET ${t})
    list(APPEND QZISP_PROGRAMS ${t})
  endif()
endforeach()
install(TARGETS ${QZISP_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES ${QZISP_MODEL_FILES} DESTINATION ${QZISP_DATA_DEST}/MCU)
install(FILES ${CMAKE_BINARY_DIR}/bin/Dll/set.dll DESTINATION ${QZISP_DATA_DEST}/Dll)
if(TARGET qzisp_help_doc)
  install(FILES ${CMAKE_BINARY_DIR}/bin/DOC/help.pdf DESTINATION ${QZISP_DATA_DEST}/DOC)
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
")

# --- manual pages, written by help2man from each program's --help at build
# time (cmake/man_include.py), so they say what the programs print. Sanitizer
# builds run the programs here too; leak reports of a --help run are of no
# interest.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QZISP_MAN_PAGES)
function(qzisp_man_page target name)
  set(dir ${QZISP_GEN}/man)
  set(page ${dir}/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/man_include.py
            $<TARGET_FILE:${target}> ${dir}
    COMMAND ${QZISP_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            --source=QZ-ISP --manual=QZ-ISP "--name=${name}" --include=${dir}/${target}.h2m
            --output=${page} ${dir}/bin/${target}
    COMMAND ${QZISP_GZIP} -9nf ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/man_include.py
    COMMENT "Writing the manual page ${target}(1)"
    VERBATIM)
  set(QZISP_MAN_PAGES ${QZISP_MAN_PAGES} ${page}.gz PARENT_SCOPE)
endfunction()
qzisp_man_page(qzisp-cli "command-line front end of the QZ-ISP microcontroller programmer")
if(TARGET qzisp-sim)
  qzisp_man_page(qzisp-sim "simulated QZ-ISP programmer adapters and chips on pseudo-terminals")
endif()
if(TARGET qzisp)
  qzisp_man_page(qzisp "QZ-ISP microcontroller programmer, desktop program")
endif()
install(FILES ${QZISP_MAN_PAGES} DESTINATION share/man/man1)

# --- desktop entry and icons (the desktop program only)
set(QZISP_ICON_FILES)
if(TARGET qzisp)
  find_program(QZISP_RSVG_CONVERT rsvg-convert REQUIRED)
  install(FILES ${QZISP_LINUX}/qzisp.desktop DESTINATION share/applications)
  install(FILES ${QZISP_LINUX}/qzisp.svg DESTINATION share/icons/hicolor/scalable/apps)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${QZISP_GEN}/icons/${size}x${size}/qzisp.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QZISP_GEN}/icons/${size}x${size}
      COMMAND ${QZISP_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QZISP_LINUX}/qzisp.svg
      DEPENDS ${QZISP_LINUX}/qzisp.svg
      VERBATIM)
    list(APPEND QZISP_ICON_FILES ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# --- shell completion and the package's documents
install(FILES ${QZISP_LINUX}/qzisp-cli.bash-completion
        DESTINATION share/bash-completion/completions RENAME qzisp-cli)
string(TIMESTAMP QZISP_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${QZISP_LINUX}/changelog.in ${QZISP_GEN}/changelog @ONLY)
add_custom_command(OUTPUT ${QZISP_GEN}/changelog.gz
  COMMAND ${QZISP_GZIP} -9nc ${QZISP_GEN}/changelog > ${QZISP_GEN}/changelog.gz
  DEPENDS ${QZISP_GEN}/changelog)
install(FILES ${QZISP_LINUX}/copyright ${QZISP_GEN}/changelog.gz DESTINATION share/doc/${QZISP_PACKAGE_NAME})

add_custom_target(qzisp_install_files ALL
  DEPENDS ${QZISP_MAN_PAGES} ${QZISP_ICON_FILES} ${QZISP_GEN}/changelog.gz)
