# The settings commands behind the pages: config.ini, the terminal directory, autostart, notice.
add_library(ostrel_settings
  src/settings/config_ini.cpp
  src/settings/tdx_settings.cpp
  src/settings/autostart.cpp
  src/settings/notice_commands.cpp)
target_link_libraries(ostrel_settings PUBLIC ostrel_common platform)

list(APPEND OSTREL_UNIT_TESTS
  tests/settings/config_ini_test.cpp
  tests/settings/tdx_settings_test.cpp
  tests/settings/autostart_test.cpp
  tests/settings/notice_commands_test.cpp)
