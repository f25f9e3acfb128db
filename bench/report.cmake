# ---- HTML report ----
# The whole report document for 20 objects x 3 intervals, offscreen.
add_executable(bench_report ${CMAKE_CURRENT_LIST_DIR}/bench_report.cpp)
target_include_directories(bench_report PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/ui)
target_link_libraries(bench_report PRIVATE movrix_report movrix_bench_qt_main)
# ---- end of HTML report ----
# ---- statistics tab and quality section against the metrics alone ----
add_executable(bench_statistics ${CMAKE_CURRENT_LIST_DIR}/bench_statistics.cpp)
target_include_directories(bench_statistics PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/ui
  ${PROJECT_SOURCE_DIR}/tests/analysis)
target_link_libraries(bench_statistics PRIVATE movrix_report movrix_bench_qt_main)
