# The bottom layer every subsystem may use: where the files are, the shared value types, the
# process-wide state.
add_library(ostrel_common
  src/common/paths.cpp
  src/common/values.cpp
  src/common/overlay_switches.cpp
  src/common/host_services.cpp)
target_include_directories(ostrel_common PUBLIC src)
target_link_libraries(ostrel_common PUBLIC platform platform_gui)

list(APPEND OSTREL_UNIT_TESTS tests/common/host_services_test.cpp)
