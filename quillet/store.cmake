# The client's configuration, encrypted record store, database failure handling and logs.

# SQLCipher only: the system SQLite must never be linked beside it. SQLITE_HAS_CODEC declares sqlite3_key.
add_library(quillet_sqlcipher INTERFACE)
target_link_libraries(quillet_sqlcipher INTERFACE PkgConfig::SQLCIPHER)
target_compile_definitions(quillet_sqlcipher INTERFACE SQLITE_HAS_CODEC)

add_library(quillet_store
  ${CMAKE_CURRENT_LIST_DIR}/src/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/db_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sync_logs.cpp
)
target_include_directories(quillet_store PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(quillet_store PUBLIC platform build_settings nlohmann_json::nlohmann_json
                                    PRIVATE contracts quillet_sqlcipher fmt::fmt)

list(APPEND QUILLET_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/database_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/db_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sync_logs_test.cpp
)

