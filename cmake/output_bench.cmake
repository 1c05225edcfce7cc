# Benchmark of a task run's output path (masking, log write, stream parser).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_output_path bench/output_path_bench.cpp)
  target_link_libraries(bench_output_path PRIVATE hollin_core benchmark::benchmark)
  # The captured agent lines are read as the unit tests read them.
  target_include_directories(bench_output_path PRIVATE tests/unit)
  target_compile_definitions(bench_output_path PRIVATE
    HOLLIN_FIXTURES_DIR="${HOLLIN_FIXTURES_DIR}")
endif()
