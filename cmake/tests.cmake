find_package(GTest REQUIRED)
include(GoogleTest)
include(cmake/fake_agent.cmake)

if(HOLLIN_WINDOW)
  include(cmake/ui_tests.cmake)
  include(cmake/secret_tests.cmake)
endif()
include(cmake/clone_test.cmake)

# One test binary for the core; each component keeps its own *_test.cpp.
file(GLOB HOLLIN_UNIT_TESTS CONFIGURE_DEPENDS tests/unit/*_test.cpp)
list(APPEND HOLLIN_UNIT_TESTS tests/unit/language_reset_listener.cpp)
if(NOT HOLLIN_UNIT_TESTS)
  return()
endif()
add_executable(unit_tests ${HOLLIN_UNIT_TESTS})
target_include_directories(unit_tests PRIVATE tests/unit)
target_link_libraries(unit_tests PRIVATE hollin_core hollin_cli GTest::gmock GTest::gtest_main)
target_compile_definitions(unit_tests PRIVATE
  HOLLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HOLLIN_FIXTURES_DIR="${HOLLIN_FIXTURES_DIR}"
  HOLLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(unit_tests hollin fake_claude)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS unit)
include(cmake/contract.cmake)
