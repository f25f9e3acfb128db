# The shared main() of the benchmarks that run widgets.
if(NOT TARGET movrix_bench_qt_main)
  add_library(movrix_bench_qt_main STATIC ${CMAKE_CURRENT_LIST_DIR}/bench_qt_main.cpp)
  target_link_libraries(movrix_bench_qt_main PUBLIC benchmark::benchmark Qt6::Widgets)
endif()
