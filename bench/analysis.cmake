# Event detection, control-quality metrics and plant identification against a plain
# streaming pass over the same arrays.
add_executable(bench_analysis ${CMAKE_CURRENT_LIST_DIR}/bench_analysis.cpp)
target_link_libraries(bench_analysis PRIVATE movrix_analysis benchmark::benchmark)
