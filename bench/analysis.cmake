# Event detection, control-quality metrics and plant identification against a plain
# streaming pass over the same arrays.
add_executable(bench_analysis ${CMAKE_CURRENT_LIST_DIR}/bench_analysis.cpp)
# The loop generator the benchmarks share with the tests.
target_include_directories(bench_analysis PRIVATE ${PROJECT_SOURCE_DIR}/tests/analysis)
target_link_libraries(bench_analysis PRIVATE movrix_analysis benchmark::benchmark)
