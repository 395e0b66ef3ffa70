# The client's configuration, encrypted record store, database failure handling and logs.
add_library(quillet_store
  ${CMAKE_CURRENT_LIST_DIR}/src/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/db_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sync_logs.cpp
)
target_include_directories(quillet_store PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
# SQLCipher only: the system SQLite must never be linked beside it.
target_compile_definitions(quillet_store PRIVATE SQLITE_HAS_CODEC)
target_link_libraries(quillet_store PUBLIC platform build_settings nlohmann_json::nlohmann_json
                                    PRIVATE PkgConfig::SQLCIPHER)

add_executable(quillet_store_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/database_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/db_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sync_logs_test.cpp
)
target_compile_definitions(quillet_store_tests PRIVATE SQLITE_HAS_CODEC)
target_link_libraries(quillet_store_tests PRIVATE quillet_store brenlow_core PkgConfig::SQLCIPHER test_support GTest::gtest_main
                                                  GTest::gmock)
add_unit_tests(quillet_store_tests unit)

function(bench_link_store_save target)
  target_compile_definitions(${target} PRIVATE SQLITE_HAS_CODEC)
  target_link_libraries(${target} PRIVATE quillet_store PkgConfig::SQLCIPHER test_support)
endfunction()
