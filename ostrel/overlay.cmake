# The chart overlay: the watch loop and chart-window recognition, the overlay window and its
# painting. The text rules (titles, amounts, seat tags) come from overlay_rules.cmake.
add_library(ostrel_overlay
  src/overlay/overlay_watch.cpp
  src/overlay/overlay_window.cpp
  src/overlay/overlay_paint.cpp)
target_link_libraries(ostrel_overlay PUBLIC ostrel_overlay_rules ostrel_records platform_desktop PRIVATE fmt::fmt)

# Passes driven on the in-memory desktop, lookups in databases written by the client's store.
list(APPEND OSTREL_STORE_TESTS
  tests/overlay/overlay_watch_test.cpp
  tests/overlay/overlay_window_test.cpp
  tests/overlay/overlay_paint_test.cpp)

# The real X11 layer under Xvfb with the stand-in terminal (tools/standin_terminal).
add_executable(ostrel_overlay_gui_tests tests/overlay/overlay_gui_test.cpp)
sanitizer_gui_program(ostrel_overlay_gui_tests)
target_include_directories(ostrel_overlay_gui_tests PRIVATE tests)
target_link_libraries(ostrel_overlay_gui_tests PRIVATE ostrel_overlay quillet_store quillet_sqlcipher test_support
                                                       PkgConfig::STANDIN_X11 GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_overlay_gui_tests PRIVATE STANDIN_EXE="$<TARGET_FILE:standin_terminal>"
                                                            OSTREL_EXE="$<TARGET_FILE:ostrel>"
                                                            SCREENSHOT_EXE="$<TARGET_FILE:screenshot>"
                                                            ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(ostrel_overlay_gui_tests standin_terminal screenshot ostrel)
# One test per suite of the X-server cases, each on a server of its own, and one for the rest:
# under the sanitizers every database open costs seconds of slow unwinding (sanitizer_options.cpp),
# too much for one time-out on a busy machine.
set(overlay_x11_suites OverlayOnX11 HistoryDialogOnX11 WindowsGoneOnX11)
add_xvfb_suite_tests(ostrel_overlay_gui_tests SUITES ${overlay_x11_suites}
                     SCREEN 1400x1100x24 LABELS gui TIMEOUT 300)

# The same under a window manager, on a server of its own: openbox runs only during these tests.
add_executable(ostrel_overlay_wm_gui_tests tests/overlay/overlay_wm_gui_test.cpp)
sanitizer_gui_program(ostrel_overlay_wm_gui_tests)
target_include_directories(ostrel_overlay_wm_gui_tests PRIVATE tests)
target_link_libraries(ostrel_overlay_wm_gui_tests PRIVATE ostrel_overlay quillet_store quillet_sqlcipher test_support
                                                          PkgConfig::STANDIN_X11 GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_overlay_wm_gui_tests PRIVATE STANDIN_EXE="$<TARGET_FILE:standin_terminal>"
                                                               OSTREL_EXE="$<TARGET_FILE:ostrel>")
add_dependencies(ostrel_overlay_wm_gui_tests standin_terminal ostrel)
add_xvfb_test(ostrel_overlay_wm_gui_tests SCREEN 1400x1100x24 LABELS gui TIMEOUT 300)

# Most of these tests' time under the sanitizers goes to the lookups' key derivations, which
# allocate at every round; the suppressions they need (fontconfig, pango, cairo's lost surface at
# the fourth frame) match within the first frames of a stack, so they keep only those.
list(TRANSFORM overlay_x11_suites PREPEND ostrel_overlay_gui_tests. OUTPUT_VARIABLE overlay_x11_tests)
sanitizer_short_allocation_stacks(${overlay_x11_tests} ostrel_overlay_gui_tests ostrel_overlay_wm_gui_tests)
