# The "Ошибки" tab's search over a week of 50 loops against bare SQLite reads plus event
# detection, offscreen.
if(NOT TARGET movrix_errors_tuning_host)
  add_library(movrix_errors_tuning_host STATIC ${PROJECT_SOURCE_DIR}/tests/analysis/errors_tuning_host.cpp)
  target_include_directories(movrix_errors_tuning_host PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/analysis)
  target_link_libraries(movrix_errors_tuning_host PUBLIC movrix_errors_tuning)
endif()
add_executable(bench_errors_scan ${CMAKE_CURRENT_LIST_DIR}/bench_errors_scan.cpp)
target_link_libraries(bench_errors_scan PRIVATE movrix_errors_tuning_host movrix_bench_qt_main)
