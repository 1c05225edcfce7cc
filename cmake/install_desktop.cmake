# Run by `cmake --install`: writes the desktop entry with the executable's
# full path under the prefix being installed to. The path is quoted in Exec;
# the characters that would need escaping there are refused instead.
set(exec "${CMAKE_INSTALL_PREFIX}/${HOLLIN_BINDIR}/hollin")
foreach(c "\"" "`" "\$" "\\" "%" "\n")
  string(FIND "${exec}" "${c}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "install prefix not usable in a desktop entry: ${CMAKE_INSTALL_PREFIX}")
  endif()
endforeach()
set(HOLLIN_EXEC "\"${exec}\"")
configure_file("${HOLLIN_DESKTOP_IN}" "${HOLLIN_DESKTOP_OUT}" @ONLY)
