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
list(APPEND HOLLIN_UNIT_TESTS tests/unit/language_reset_listener.cpp
  tests/unit/keeper_program.cpp)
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

# A few seconds of fuzzing of the guard and the stream reader under the
# address and undefined-behaviour sanitizers, as part of every test run
# (label "fuzz"). Built from the readers' own sources, not the core library,
# so that the instrumented code is exactly what is exercised.
set(HOLLIN_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
add_executable(hostile_fuzz tests/fuzz/hostile_fuzz.cpp
  src/run/guard.cpp src/run/stream.cpp src/run/journal.cpp src/platform/json_record.cpp
  src/platform/json_write.cpp src/platform/fs.cpp src/platform/text.cpp)
target_include_directories(hostile_fuzz PRIVATE src tests/fuzz ${UTF8CPP_INCLUDE_DIR})
target_link_libraries(hostile_fuzz PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(hostile_fuzz PRIVATE ${HOLLIN_FUZZ_FLAGS})
target_link_options(hostile_fuzz PRIVATE ${HOLLIN_FUZZ_FLAGS})
add_test(NAME fuzz.guard_and_stream
  COMMAND hostile_fuzz ${HOLLIN_FIXTURES_DIR}/agent 3 12)
set_tests_properties(fuzz.guard_and_stream PROPERTIES LABELS fuzz TIMEOUT 300)
