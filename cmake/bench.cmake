# Start-up benchmarks of the command-line modes (scripts/run-bench): the
# baseline they are measured against is this program that only returns 0,
# built with the same compiler and flags.
add_executable(bench_noop bench/noop.cpp)
include(cmake/refresh_bench.cmake)
# Memory while an agent floods its output (a figure, not a test).
add_executable(bench_flood_memory bench/flood_memory.cpp)
target_link_libraries(bench_flood_memory PRIVATE hollin_core)
