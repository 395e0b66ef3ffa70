# The program: start-up wires the subsystems together. Its one unit-test binary holds the tests
# every fragment listed; the tests that need an X server are a binary of their own.
add_library(ostrel_app src/app_main.cpp)
target_link_libraries(ostrel_app PUBLIC ostrel_frame)

add_executable(ostrel src/main.cpp)
target_link_libraries(ostrel PRIVATE ostrel_app)

add_executable(ostrel_tests ${OSTREL_UNIT_TESTS})
target_include_directories(ostrel_tests PRIVATE tests)
# The overlay and the scheduler join through ostrel_app once start-up runs their threads.
target_link_libraries(ostrel_tests PRIVATE ostrel_app ostrel_overlay_rules ostrel_scheduler platform_regex test_support
                                           GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_tests PRIVATE PAGES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/pages")
add_unit_tests(ostrel_tests unit)

# Run under xvfb-run, labelled gui.
add_executable(ostrel_gui_tests tests/gui/bridge_gui_test.cpp tests/gui/ostrel_process_test.cpp)
target_link_libraries(ostrel_gui_tests PRIVATE ostrel_app test_support PkgConfig::WEBKIT GTest::gtest_main
                                               GTest::gmock)
target_compile_definitions(ostrel_gui_tests PRIVATE OSTREL_EXE="$<TARGET_FILE:ostrel>"
                                                    SCREENSHOT_EXE="$<TARGET_FILE:screenshot>"
                                                    ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(ostrel_gui_tests ostrel screenshot)
add_test(NAME ostrel_gui_tests
         COMMAND xvfb-run -a -s "-screen 0 1400x900x24" $<TARGET_FILE:ostrel_gui_tests>)
set_tests_properties(ostrel_gui_tests PROPERTIES LABELS gui TIMEOUT 300)
