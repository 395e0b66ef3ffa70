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

add_executable(quillet_client_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/reply_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sync_protocol_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sync_run_test.cpp
)
target_link_libraries(quillet_client_tests PRIVATE quillet_client quillet_sqlcipher brenlow_core test_support
                                                   GTest::gtest_main GTest::gmock)
add_unit_tests(quillet_client_tests unit)

function(bench_link_first_sync target)
  target_link_libraries(${target} PRIVATE quillet_client quillet_sqlcipher dataserver_sample brenlow_core test_support
                                           fmt::fmt nlohmann_json::nlohmann_json)
  target_compile_definitions(${target} PRIVATE QUILLET_EXE="$<TARGET_FILE:quillet>"
                                               DATASERVER_EXE="$<TARGET_FILE:dataserver>")
  add_dependencies(${target} quillet dataserver)
endfunction()
