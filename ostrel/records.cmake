# The tray host's reader of the encrypted list database. SQLCipher is loaded at run time, never
# linked: the tray host's process also holds the web engine's system SQLite.
add_library(ostrel_database
  ${CMAKE_CURRENT_LIST_DIR}/src/sqlcipher_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sqlite_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/record_queries.cpp
)
target_include_directories(ostrel_database PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(ostrel_database PUBLIC ostrel_paths platform PRIVATE build_settings fmt::fmt ${CMAKE_DL_LIBS})

# The tests write their databases with the client's own store, which links SQLCipher.
add_executable(ostrel_database_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/database_loader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/database_queries_test.cpp
)
target_link_libraries(ostrel_database_tests PRIVATE ostrel_database quillet_store quillet_sqlcipher test_support
                                                    GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_database_tests unit)

function(bench_link_record_lookups target)
  target_link_libraries(${target} PRIVATE ostrel_database quillet_store quillet_sqlcipher test_support)
endfunction()
