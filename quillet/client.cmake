# src/client: the client's run and its exchange with the data server; src/main.cpp, the program.
add_library(quillet_client
  src/client/json_number.cpp
  src/client/reply_grammar.cpp
  src/client/reply_reader.cpp
  src/client/reply_rows.cpp
  src/client/sync_protocol.cpp
  src/client/sync_run.cpp
)
target_include_directories(quillet_client PUBLIC src)
target_link_libraries(quillet_client PUBLIC quillet_store quillet_tdx platform PRIVATE fmt::fmt Boost::json)

add_executable(quillet src/main.cpp)
target_link_libraries(quillet PRIVATE quillet_client)

# The same program with a short request time-out, for the end-to-end test of a silent server.
add_executable(quillet_short_timeout src/main.cpp)
target_link_libraries(quillet_short_timeout PRIVATE quillet_client)
target_compile_definitions(quillet_short_timeout PRIVATE QUILLET_REQUEST_TIMEOUT_MS=1500)

list(APPEND QUILLET_UNIT_TESTS
  tests/client/reply_reader_test.cpp
  tests/client/reply_rows_test.cpp
  tests/client/sync_protocol_test.cpp
  tests/client/sync_run_test.cpp
)

