# The whole system under an X server: the tray host's real set-up with the real updater and client
# against the loopback data server, its settings page driven in the real web engine, pictures of
# the settings window kept as artifacts.
add_executable(ostrel_system_e2e_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/e2e/whole_system_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/installation.cpp)
sanitizer_gui_program(ostrel_system_e2e_tests)
target_include_directories(ostrel_system_e2e_tests PRIVATE tests ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(ostrel_system_e2e_tests PRIVATE ostrel_app brenlow_core
                                                      test_support real_engine_support fmt::fmt PkgConfig::WEBKIT self_copy_main GTest::gmock)
target_compile_definitions(ostrel_system_e2e_tests PRIVATE BRENLOW_EXE="$<TARGET_FILE:brenlow>"
                                                           QUILLET_EXE="$<TARGET_FILE:quillet>"
                                                           DATASERVER_EXE="$<TARGET_FILE:dataserver>"
                                                           SCREENSHOT_EXE="$<TARGET_FILE:screenshot>"
                                                           ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(ostrel_system_e2e_tests brenlow quillet dataserver screenshot)
# Under the sanitizers one whole run takes four to five times as long (about 240 s on two busy cores).
if(ENABLE_SANITIZERS)
  set(system_e2e_timeout 900)
else()
  set(system_e2e_timeout 600)
endif()
add_xvfb_test(ostrel_system_e2e_tests LABELS e2e gui TIMEOUT ${system_e2e_timeout})
