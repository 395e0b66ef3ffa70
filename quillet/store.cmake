# src/store: the client's files in the data directory: its configuration, the encrypted record store
# with its failure handling, and the logs.

# SQLCipher only: the system SQLite must never be linked beside it. SQLITE_HAS_CODEC declares sqlite3_key.
add_library(quillet_sqlcipher INTERFACE)
target_link_libraries(quillet_sqlcipher INTERFACE PkgConfig::SQLCIPHER)
target_compile_definitions(quillet_sqlcipher INTERFACE SQLITE_HAS_CODEC)

add_library(quillet_store
  src/store/column_names.cpp
  src/store/config.cpp
  src/store/database.cpp
  src/store/row_batch.cpp
  src/store/db_failure.cpp
  src/store/log_text.cpp
  src/store/stored_text.cpp
  src/store/sync_logs.cpp
)
target_include_directories(quillet_store PUBLIC src)
target_link_libraries(quillet_store PUBLIC platform build_settings nlohmann_json::nlohmann_json
                                    PRIVATE contracts quillet_sqlcipher fmt::fmt)

list(APPEND QUILLET_UNIT_TESTS
  tests/store/config_test.cpp
  tests/store/database_test.cpp
  tests/store/db_failure_test.cpp
  tests/store/log_text_test.cpp
  tests/store/stored_text_test.cpp
  tests/store/sync_logs_test.cpp
)

