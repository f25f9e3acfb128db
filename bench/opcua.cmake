# A poll of 300 Double nodes of the node-opcua test server through the client and the
# stand-in libopen62541.so, beside the same reads made directly on the library's API.
if(NOT TARGET open62541_stub)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/opcua_stub ${CMAKE_BINARY_DIR}/tests/opcua_stub)
  set(MOVRIX_OPCUA_LIB_DIR "${MOVRIX_OPCUA_STUB_DIR}" CACHE PATH
      "Directory holding the libopen62541.so the OPC UA client tests load")
endif()
find_program(MOVRIX_NODE_EXECUTABLE NAMES node nodejs REQUIRED)
add_executable(bench_opcua
  ${CMAKE_CURRENT_LIST_DIR}/bench_opcua.cpp
  ${PROJECT_SOURCE_DIR}/tests/opc/opcua_test_server.cpp)
target_include_directories(bench_opcua PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/opc)
target_link_libraries(bench_opcua PRIVATE movrix_opc Qt6::Core benchmark::benchmark)
add_dependencies(bench_opcua open62541_stub)
target_compile_definitions(bench_opcua PRIVATE
  MOVRIX_OPCUA_SERVER_DIR="${PROJECT_SOURCE_DIR}/tests/opcua_server"
  MOVRIX_NODE_EXECUTABLE="${MOVRIX_NODE_EXECUTABLE}"
  MOVRIX_OPCUA_LIB_DIR="${MOVRIX_OPCUA_LIB_DIR}")
