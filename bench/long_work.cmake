# The longest stretch without an event-loop turn in the window's long work at plant size: the
# "Ошибки" search with and without acquisition, and the viewer's CSV export, offscreen.
add_executable(bench_long_work ${CMAKE_CURRENT_LIST_DIR}/bench_long_work.cpp)
target_include_directories(bench_long_work PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_long_work PRIVATE movrix_desktop movrix_bench_qt_main)
