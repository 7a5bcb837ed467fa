# Run by cpack once the packages are written (CPACK_POST_BUILD_SCRIPTS).
set(ddebs ${CPACK_PACKAGE_FILES})
list(FILTER ddebs INCLUDE REGEX "\\.ddeb$")
if(ddebs)
  execute_process(COMMAND ${CPACK_QZISP_FINISH_DBGSYM} ${ddebs} COMMAND_ERROR_IS_FATAL ANY)
endif()
