# `cmake --install` under any prefix: the executable in bin, the core library
# and the window module together in a private library folder that the
# executable finds through its run path, and what the desktop needs to list,
# start and group the program: a desktop entry, the icon in the hicolor theme
# and the AppStream metainfo.
include(GNUInstallDirs)
set(HOLLIN_APP_ID io.hollin.Hollin)
set(HOLLIN_PKGLIBDIR "${CMAKE_INSTALL_LIBDIR}/hollin")
file(RELATIVE_PATH bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${HOLLIN_PKGLIBDIR}")
set_target_properties(hollin PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")

install(TARGETS hollin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS hollin_core LIBRARY DESTINATION "${HOLLIN_PKGLIBDIR}")
if(TARGET hollin_gtk)
  # The module links the core, which lies beside it.
  set_target_properties(hollin_gtk PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS hollin_gtk LIBRARY DESTINATION "${HOLLIN_PKGLIBDIR}")
endif()

# The desktop entry starts the executable by its full path, which is known
# only once the prefix is: --prefix may differ from the configured one.
set(desktop_in "${CMAKE_SOURCE_DIR}/icons/${HOLLIN_APP_ID}.desktop.in")
set(desktop_out "${CMAKE_BINARY_DIR}/install/${HOLLIN_APP_ID}.desktop")
install(CODE "set(HOLLIN_DESKTOP_IN \"${desktop_in}\")
  set(HOLLIN_DESKTOP_OUT \"${desktop_out}\")
  set(HOLLIN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/install_desktop.cmake")
install(FILES "${desktop_out}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# The release's date is that of the commit it is built from; a tree without its
# history (an unpacked archive) takes the day of the build, which honours
# SOURCE_DATE_EPOCH. -DHOLLIN_RELEASE_DATE=YYYY-MM-DD sets it by hand.
if(NOT HOLLIN_RELEASE_DATE)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cs
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
      OUTPUT_VARIABLE HOLLIN_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(HOLLIN_RELEASE_DATE "")
    endif()
  endif()
endif()
if(NOT HOLLIN_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  string(TIMESTAMP HOLLIN_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
configure_file("${CMAKE_SOURCE_DIR}/icons/${HOLLIN_APP_ID}.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/install/${HOLLIN_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/install/${HOLLIN_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

install(DIRECTORY "${CMAKE_SOURCE_DIR}/icons/hicolor"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
