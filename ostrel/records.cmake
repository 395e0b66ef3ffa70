# The tray host's reader of the encrypted list database. SQLCipher is loaded at run time, never
# linked: the tray host's process also holds the web engine's system SQLite.
add_library(ostrel_records
  src/records/sqlcipher_loader.cpp
  src/records/sqlite_api.cpp
  src/records/record_queries.cpp)
target_link_libraries(ostrel_records PUBLIC ostrel_common platform PRIVATE contracts fmt::fmt ${CMAKE_DL_LIBS})

# The tests write their databases with the client's own store, which links SQLCipher; so they
# are a binary of their own, apart from the tests that link the web engine (and its SQLite).
add_executable(ostrel_records_tests
  tests/records/database_loader_test.cpp
  tests/records/database_queries_test.cpp)
target_link_libraries(ostrel_records_tests PRIVATE ostrel_records quillet_store quillet_sqlcipher test_support
                                                   GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_records_tests unit)

