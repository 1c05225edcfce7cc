# The page's own logic (texts, Markdown, state and lists) under node's test runner.
# The scripts are loaded as the page loads them, with marked from ui/node_modules
# (scripts/install-deps runs `npm ci` there).
find_program(NODE_EXECUTABLE node)
if(NOT NODE_EXECUTABLE)
  message(WARNING "node not found: the page's unit tests are not registered")
  return()
endif()
file(GLOB HOLLIN_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/*.test.mjs)
foreach(test_file ${HOLLIN_UI_TESTS})
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME ui.${test_name}
    COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec ${test_file}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(ui.${test_name} PROPERTIES TIMEOUT 120)
endforeach()
