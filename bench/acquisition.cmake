# One poll's intake of 300 values (mapping, series append and trimming, history rows) beside
# the bare store inserts of the same rows.
add_executable(bench_acquisition ${CMAKE_CURRENT_LIST_DIR}/bench_acquisition.cpp)
target_include_directories(bench_acquisition PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/opc)
target_link_libraries(bench_acquisition PRIVATE movrix_acquisition movrix_prompt movrix_bench_qt_main)
