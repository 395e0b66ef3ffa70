# The program: start-up, and the wiring that gives the subsystems their real facilities. Its unit
# tests are the two binaries of the fragments' lists; the tests that need an X server are
# binaries of their own.
add_library(ostrel_app src/app_main.cpp src/wiring.cpp)
target_link_libraries(ostrel_app PUBLIC ostrel_frame ostrel_overlay ostrel_scheduler ostrel_settings ostrel_records)

add_executable(ostrel src/main.cpp)
target_link_libraries(ostrel PRIVATE ostrel_app)

list(APPEND OSTREL_UNIT_TESTS tests/app_main_test.cpp)
add_executable(ostrel_tests ${OSTREL_UNIT_TESTS})
target_include_directories(ostrel_tests PRIVATE tests)
target_link_libraries(ostrel_tests PRIVATE ostrel_app platform_regex test_support GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_tests PRIVATE PAGES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/pages")
add_unit_tests(ostrel_tests unit)

# The tests that write databases with the client's store, which links SQLCipher.
add_executable(ostrel_store_tests ${OSTREL_STORE_TESTS})
target_include_directories(ostrel_store_tests PRIVATE tests)
target_link_libraries(ostrel_store_tests PRIVATE ostrel_overlay ostrel_records quillet_store quillet_sqlcipher
                                                 test_support GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_store_tests unit)

# Writes the large databases of the gui tests in a process of its own (it links SQLCipher).
add_executable(write_list_db tests/gui/write_list_db.cpp)
target_link_libraries(write_list_db PRIVATE quillet_store quillet_sqlcipher fmt::fmt nlohmann_json::nlohmann_json)

# Tests that need an X server, labelled gui.
add_executable(ostrel_gui_tests tests/gui/autolaunched_bus_test.cpp tests/gui/bridge_gui_test.cpp tests/gui/indicator_bus.cpp
                                tests/gui/ostrel_process_test.cpp tests/gui/sync_log_gui_test.cpp
                                tests/gui/tray_item_test.cpp tests/gui/worker_commands_gui_test.cpp)
sanitizer_gui_program(ostrel_gui_tests)
target_link_libraries(ostrel_gui_tests PRIVATE ostrel_app test_support real_engine_support PkgConfig::WEBKIT GTest::gtest_main
                                               GTest::gmock)
# Preloaded into a tray host: a library's own fetch of the bus answered late.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(held_back_bus_fetch SHARED tests/gui/held_back_bus_fetch.cpp)
target_link_libraries(held_back_bus_fetch PRIVATE PkgConfig::GIO ${CMAKE_DL_LIBS})
target_compile_definitions(ostrel_gui_tests PRIVATE OSTREL_EXE="$<TARGET_FILE:ostrel>"
                                                    HELD_BACK_BUS_FETCH="$<TARGET_FILE:held_back_bus_fetch>"
                                                    SCREENSHOT_EXE="$<TARGET_FILE:screenshot>"
                                                    WRITE_LIST_DB_EXE="$<TARGET_FILE:write_list_db>"
                                                    ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(ostrel_gui_tests ostrel screenshot write_list_db held_back_bus_fetch)
# The pages in the web engine, the tray host's processes and the large-table scan each take about a
# third of this binary's time under the sanitizers, the tray host's processes most of it on a busy
# machine. SyncLogInTheWebEngine measures the main loop's pauses: in a process of its own, away
# from the other tests' pages.
add_xvfb_suite_tests(ostrel_gui_tests SUITES SyncLogInTheWebEngine BridgeInTheWebEngine DatabaseCommandsInTheWebEngine
                                             TrayHostWithAChild HostWithoutASessionBus LABELS gui TIMEOUT 300)

# The tray host under nohup in a process group of its own: a copy of this binary plays the program.
add_executable(ostrel_host_hangup_tests tests/gui/host_hangup_test.cpp tests/gui/indicator_bus.cpp)
sanitizer_gui_program(ostrel_host_hangup_tests)
target_include_directories(ostrel_host_hangup_tests PRIVATE tests)
target_link_libraries(ostrel_host_hangup_tests PRIVATE ostrel_app test_support self_copy_main PkgConfig::WEBKIT GTest::gmock)
add_xvfb_test(ostrel_host_hangup_tests LABELS gui TIMEOUT 300)
