# The tray host's reader of the encrypted list database. SQLCipher is loaded at run time, never
# linked: the tray host's process also holds the web engine's system SQLite.
add_library(ostrel_records
  src/records/sqlcipher_loader.cpp
  src/records/sqlite_api.cpp
  src/records/record_queries.cpp)
target_link_libraries(ostrel_records PUBLIC ostrel_common platform PRIVATE contracts fmt::fmt ${CMAKE_DL_LIBS})

list(APPEND OSTREL_STORE_TESTS
  tests/records/sqlcipher_loader_test.cpp
  tests/records/record_queries_test.cpp)
