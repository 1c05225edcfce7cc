# Start-up benchmarks of the command-line modes (scripts/run-bench): the
# baseline they are measured against is this program that only returns 0,
# built with the same compiler and flags.
add_executable(bench_noop bench/noop.cpp)
include(cmake/refresh_bench.cmake)
