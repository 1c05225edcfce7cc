# Start-up benchmarks of the command-line modes (scripts/run-bench): the
# baseline they are measured against is this program that only returns 0,
# built with the same compiler and flags.
add_executable(bench_noop bench/noop.cpp)
include(cmake/refresh_bench.cmake)
# Each performance figure beside its baseline, as a ratio (scripts/run-bench).
add_executable(bench_perf bench/perf_bench.cpp tests/unit/keeper_program.cpp)
target_link_libraries(bench_perf PRIVATE hollin_core)
target_compile_definitions(bench_perf PRIVATE HOLLIN_BENCH_DATA="${CMAKE_SOURCE_DIR}/bench/data"
  HOLLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_perf hollin)
# The idle-window benchmark's baseline (scripts/bench-idle).
if(HOLLIN_WINDOW)
  add_executable(bench_bare_webview bench/bare_webview.cpp)
  target_link_libraries(bench_bare_webview PRIVATE PkgConfig::WINDOW_DEPS)
endif()
# Memory while an agent floods its output (a figure, not a test).
add_executable(bench_flood_memory bench/flood_memory.cpp tests/unit/keeper_program.cpp)
target_link_libraries(bench_flood_memory PRIVATE hollin_core)
target_compile_definitions(bench_flood_memory PRIVATE HOLLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_flood_memory hollin)
# What the keeper under every agent costs (a figure, not a test).
add_executable(bench_keeper bench/keeper_bench.cpp tests/unit/keeper_program.cpp)
target_link_libraries(bench_keeper PRIVATE hollin_core)
target_compile_definitions(bench_keeper PRIVATE HOLLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_keeper hollin fake_claude)
# Start-up and the first refresh on a generated workspace of many tasks and
# sheets (bench/scale.sh; a figure, not a test).
add_executable(bench_scale bench/scale_bench.cpp)
target_link_libraries(bench_scale PRIVATE hollin_core)
