# The stand-in for the Claude Code agent in tests: build/fake-agent/claude.
add_executable(fake_claude tests/fake-agent/fake_claude.cpp)
set_target_properties(fake_claude PROPERTIES OUTPUT_NAME claude
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fake-agent")
target_link_libraries(fake_claude PRIVATE nlohmann_json::nlohmann_json)

# Preloaded by window tests to stop a keeper before its first report:
# build/fake-agent/keeper-stall.so.
add_library(keeper_stall MODULE tests/fake-agent/keeper_stall.cpp)
set_target_properties(keeper_stall PROPERTIES PREFIX "" OUTPUT_NAME keeper-stall
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fake-agent")
