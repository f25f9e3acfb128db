add_executable(bench_dbview ${CMAKE_CURRENT_LIST_DIR}/bench_dbview.cpp)
target_link_libraries(bench_dbview PRIVATE movrix_store_ui benchmark::benchmark)
