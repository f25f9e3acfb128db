# "Обзор" redraw against a bare QCustomPlot replot, offscreen.
if(NOT TARGET movrix_tabs_host)
  add_library(movrix_tabs_host STATIC ${PROJECT_SOURCE_DIR}/tests/analysis/tabs_host.cpp)
  target_include_directories(movrix_tabs_host PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/analysis)
  target_link_libraries(movrix_tabs_host PUBLIC movrix_analysis_ui)
endif()
add_executable(bench_tabs ${CMAKE_CURRENT_LIST_DIR}/bench_tabs.cpp)
target_link_libraries(bench_tabs PRIVATE movrix_tabs_host movrix_bench_qt_main)
