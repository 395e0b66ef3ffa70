# The client's run and its exchange with the data server, and the program itself.
add_library(quillet_client
  ${CMAKE_CURRENT_LIST_DIR}/src/json_number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reply_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sync_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sync_run.cpp
)
target_include_directories(quillet_client PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(quillet_client PUBLIC quillet_store quillet_tdx platform PRIVATE fmt::fmt Boost::json)

add_executable(quillet ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
target_link_libraries(quillet PRIVATE quillet_client)

# The same program with a short request time-out, for the end-to-end test of a silent server.
add_executable(quillet_short_timeout ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
target_link_libraries(quillet_short_timeout PRIVATE quillet_client)
target_compile_definitions(quillet_short_timeout PRIVATE QUILLET_REQUEST_TIMEOUT_MS=1500)

list(APPEND QUILLET_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/reply_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sync_protocol_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sync_run_test.cpp
)

