# Tests of the window module: unit tests of its toolkit-free parts, and the
# end-to-end tests that drive the real window through WebKitWebDriver.
file(GLOB HOLLIN_GTK_UNIT_TESTS CONFIGURE_DEPENDS tests/unit/gtk/*_test.cpp)
if(HOLLIN_GTK_UNIT_TESTS)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  # The About dialog and the message box are built by the module's code, which
  # the tests link with the toolkit; they run under the test wrapper's X server.
  add_executable(gtk_tests ${HOLLIN_GTK_UNIT_TESTS} src/gtk/menu_bar.cpp src/gtk/message_box.cpp)
  target_link_libraries(gtk_tests PRIVATE hollin_gtk_page PkgConfig::BROTLIENC
    PkgConfig::WINDOW_DEPS GTest::gmock GTest::gtest_main)
  target_compile_definitions(gtk_tests PRIVATE
    HOLLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    HOLLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(gtk_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

find_program(WEBKIT_WEBDRIVER WebKitWebDriver)
find_program(PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PYTHON3)
  find_program(PYTHON3 python3)
endif()
file(GLOB HOLLIN_E2E_TESTS CONFIGURE_DEPENDS tests/e2e/test_*.py)

# One end-to-end test: the module's cases, or with FILTER those whose name
# holds it, or with PART (i/n) the i-th share of a table of cases.
function(hollin_add_e2e test_name module)
  cmake_parse_arguments(E "" "FILTER;PART" "" ${ARGN})
  set(args -m unittest -v ${module})
  if(E_FILTER)
    list(APPEND args -k ${E_FILTER})
  endif()
  set(env "HOLLIN_BINARY_DIR=${CMAKE_BINARY_DIR};WEBKIT_WEBDRIVER=${WEBKIT_WEBDRIVER}")
  if(E_PART)
    string(APPEND env ";HOLLIN_TABLE_PART=${E_PART}")
  endif()
  add_test(NAME ${test_name} COMMAND "${PYTHON3}" ${args}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/e2e")
  set_tests_properties(${test_name} PROPERTIES LABELS e2e TIMEOUT 600 ENVIRONMENT "${env}")
  # Each row of the agent lifetime table with a 1-minute limit takes that long.
  if(module MATCHES "^test_agent_lifetime_(normal_end|timeout)$")
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 900)
  endif()
  # Tests that press keys on the X server need the screen to themselves: the
  # keys go to whichever window lies under the pointer. The one instance test
  # checks which window has the keyboard focus, which another window would take.
  # The close test answers the question a close puts with keys as well.
  if(module MATCHES "^test_(keys|shell|page_runs|page_scale|page_steps|one_instance|close_edges)")
    set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

foreach(test_file IN LISTS HOLLIN_E2E_TESTS)
  get_filename_component(name "${test_file}" NAME_WE)
  # Every row of the agent lifetime tables starts windows of its own: each
  # table is shared out over five tests, and each case of the time limit's
  # file is a test of its own, so that each fits its time limit on a machine
  # loaded well beyond its cores.
  if(name MATCHES "^test_agent_lifetime_(stop|close|exit_queued|kill|normal_end)$")
    foreach(part RANGE 1 5)
      hollin_add_e2e(e2e.${name}.${part} ${name} PART ${part}/5)
    endforeach()
  elseif(name STREQUAL "test_agent_lifetime_timeout")
    file(STRINGS "${test_file}" cases REGEX "^    def test_")
    foreach(line IN LISTS cases)
      string(REGEX REPLACE "^    def (test_[A-Za-z0-9_]+).*" "\\1" case "${line}")
      hollin_add_e2e(e2e.${name}.${case} ${name} FILTER ${case})
    endforeach()
  else()
    hollin_add_e2e(e2e.${name} ${name})
  endif()
endforeach()

# The installed tree: `cmake --install` under a prefix inside the build, its
# desktop entry and metainfo checked by the desktop's own validators, and the
# window started from there once (tests/e2e/test_installed.py).
set(install_prefix "${CMAKE_BINARY_DIR}/installed")
add_test(NAME install.tree
  COMMAND sh -c "rm -rf \"$1\" && \"$2\" --install \"$3\" --prefix \"$1\""
    sh "${install_prefix}" "${CMAKE_COMMAND}" "${CMAKE_BINARY_DIR}")
set_tests_properties(install.tree PROPERTIES FIXTURES_SETUP hollin_installed LABELS install)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME install.desktop_entry COMMAND "${DESKTOP_FILE_VALIDATE}"
    "${install_prefix}/${CMAKE_INSTALL_DATADIR}/applications/${HOLLIN_APP_ID}.desktop")
  # It reports hints and warnings but fails only on errors; none is accepted.
  set_tests_properties(install.desktop_entry PROPERTIES FIXTURES_REQUIRED hollin_installed
    LABELS install FAIL_REGULAR_EXPRESSION "error|warning|hint")
endif()
if(APPSTREAMCLI)
  add_test(NAME install.metainfo COMMAND "${APPSTREAMCLI}" validate --no-net
    "${install_prefix}/${CMAKE_INSTALL_DATADIR}/metainfo/${HOLLIN_APP_ID}.metainfo.xml")
  set_tests_properties(install.metainfo PROPERTIES FIXTURES_REQUIRED hollin_installed
    LABELS install)
endif()
if(TEST e2e.test_installed)
  set_tests_properties(e2e.test_installed PROPERTIES FIXTURES_REQUIRED hollin_installed)
  set_property(TEST e2e.test_installed APPEND PROPERTY ENVIRONMENT
    "HOLLIN_INSTALL_PREFIX=${install_prefix}")
endif()
