# The settings commands behind the pages: config.ini, the terminal directory, autostart, notice.
target_sources(ostrel_frame PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/config_ini.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/tdx_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/notice_commands.cpp)
target_link_libraries(ostrel_frame PUBLIC ostrel_database)

add_executable(ostrel_settings_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/config_ini_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/tdx_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/autostart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/notice_commands_test.cpp)
target_link_libraries(ostrel_settings_tests PRIVATE ostrel_frame test_support GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_settings_tests unit)
