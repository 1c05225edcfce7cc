# Contract tests with the real Claude Code CLI, installed from the npm
# registry into the build by a setup test; skipped only when the registry
# cannot be reached.
add_executable(contract_tests tests/contract/contract_test.cpp tests/unit/keeper_program.cpp)
target_link_libraries(contract_tests PRIVATE hollin_core GTest::gtest_main)
target_compile_definitions(contract_tests PRIVATE
  HOLLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HOLLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(contract_tests hollin)

add_test(NAME contract.install
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/contract-install ${CMAKE_BINARY_DIR}/contract)
set_tests_properties(contract.install PROPERTIES
  FIXTURES_SETUP contract_cli SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS contract)
gtest_discover_tests(contract_tests DISCOVERY_TIMEOUT 60
  PROPERTIES FIXTURES_REQUIRED contract_cli TIMEOUT 300 LABELS contract)
