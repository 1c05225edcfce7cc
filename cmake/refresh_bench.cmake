# Benchmark of the page's 2-second refresh on a large workspace, beside
# merely reading the same files.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_refresh bench/refresh_bench.cpp)
  target_link_libraries(bench_refresh PRIVATE hollin_core benchmark::benchmark)
endif()
