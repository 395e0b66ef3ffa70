# The chart overlay: the watch loop and chart-window recognition, the overlay window and its
# painting. The text rules (titles, amounts, seat tags) come from overlay_rules.cmake.
add_library(ostrel_overlay
  ${CMAKE_CURRENT_LIST_DIR}/src/overlay/overlay_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/overlay/overlay_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/overlay/overlay_paint.cpp)
target_include_directories(ostrel_overlay PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(ostrel_overlay PUBLIC ostrel_overlay_rules ostrel_database platform_desktop PRIVATE fmt::fmt)
target_link_libraries(ostrel_frame PUBLIC ostrel_overlay)

# Passes driven on the in-memory desktop, lookups in databases written by the client's store.
add_executable(ostrel_overlay_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/overlay_watch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/overlay_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/overlay_paint_test.cpp)
target_include_directories(ostrel_overlay_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
target_link_libraries(ostrel_overlay_tests PRIVATE ostrel_overlay quillet_store quillet_sqlcipher test_support
                                                   GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_overlay_tests unit)

# The stand-in terminal: top-level windows with the terminal's classes and titles, on command.
pkg_check_modules(STANDIN_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
add_executable(standin_terminal ${CMAKE_SOURCE_DIR}/tools/standin_terminal/standin_terminal.cpp)
target_link_libraries(standin_terminal PRIVATE project_options PkgConfig::STANDIN_X11)

# The real X11 layer under Xvfb with the stand-in terminal.
add_executable(ostrel_overlay_gui_tests ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/overlay_gui_test.cpp)
target_include_directories(ostrel_overlay_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
target_link_libraries(ostrel_overlay_gui_tests PRIVATE ostrel_overlay quillet_store quillet_sqlcipher test_support
                                                       PkgConfig::STANDIN_X11 GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_overlay_gui_tests PRIVATE STANDIN_EXE="$<TARGET_FILE:standin_terminal>"
                                                            OSTREL_EXE="$<TARGET_FILE:ostrel>"
                                                            SCREENSHOT_EXE="$<TARGET_FILE:screenshot>"
                                                            ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(ostrel_overlay_gui_tests standin_terminal screenshot ostrel)
add_test(NAME ostrel_overlay_gui_tests
         COMMAND xvfb-run -a -s "-screen 0 1400x1100x24 -noreset" $<TARGET_FILE:ostrel_overlay_gui_tests>)
set_tests_properties(ostrel_overlay_gui_tests PROPERTIES LABELS gui TIMEOUT 300)

# bench/overlay_watch.cpp: the loop's idle cost and its reaction to a title change.
function(bench_link_overlay_watch target)
  target_link_libraries(${target} PRIVATE ostrel_overlay quillet_store quillet_sqlcipher test_support
                                          PkgConfig::STANDIN_X11)
endfunction()
