# The tray host's frame: start-up, application context, page assets, commands; and the program.
file(GLOB OSTREL_PAGES RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/pages CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/pages/*.html ${CMAKE_CURRENT_SOURCE_DIR}/pages/*.js
     ${CMAKE_CURRENT_SOURCE_DIR}/pages/*.css ${CMAKE_CURRENT_SOURCE_DIR}/pages/assets/*)
list(TRANSFORM OSTREL_PAGES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/pages/ OUTPUT_VARIABLE OSTREL_PAGE_FILES)
list(TRANSFORM OSTREL_PAGES REPLACE "^.*/pages/" "")
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cpp
  COMMAND embed_pages ${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cpp ${CMAKE_CURRENT_SOURCE_DIR}/pages ${OSTREL_PAGES}
  DEPENDS embed_pages ${OSTREL_PAGE_FILES}
  COMMENT "Embedding the settings pages")

# The program's icon, drawn and packed into an ICO file at build time.
add_executable(make_icon ${CMAKE_SOURCE_DIR}/tools/make_icon/make_icon.cpp src/program_icon.cpp)
target_include_directories(make_icon PRIVATE src)
target_link_libraries(make_icon PRIVATE platform_image)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/program_icon_ico.cpp
  COMMAND make_icon ${CMAKE_CURRENT_BINARY_DIR}/program_icon_ico.cpp
  DEPENDS make_icon
  COMMENT "Drawing the program icon")

add_library(ostrel_frame
  src/app_context.cpp
  src/program_icon.cpp
  src/tray.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/program_icon_ico.cpp
  src/overlay_switches.cpp
  src/commands.cpp
  src/instance_guard.cpp
  src/page_assets.cpp
  src/app_main.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cpp)
target_include_directories(ostrel_frame PUBLIC src)
target_link_libraries(ostrel_frame PUBLIC ostrel_paths platform platform_gui platform_image PRIVATE PkgConfig::BROTLI)

add_executable(ostrel src/main.cpp)
target_link_libraries(ostrel PRIVATE ostrel_frame)

add_executable(ostrel_frame_tests
  tests/app_context_test.cpp
  tests/commands_test.cpp
  tests/instance_guard_test.cpp
  tests/page_assets_test.cpp
  tests/app_core_test.cpp
  tests/tray_test.cpp)
target_link_libraries(ostrel_frame_tests PRIVATE ostrel_frame test_support GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_frame_tests unit)
target_compile_definitions(ostrel_frame_tests PRIVATE PAGES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/pages")

# Tests that need an X server: run under xvfb-run, labelled gui.
add_executable(ostrel_gui_tests tests/gui/bridge_gui_test.cpp tests/gui/ostrel_process_test.cpp)
target_link_libraries(ostrel_gui_tests PRIVATE ostrel_frame test_support PkgConfig::WEBKIT GTest::gtest_main
                                               GTest::gmock)
target_compile_definitions(ostrel_gui_tests PRIVATE OSTREL_EXE="$<TARGET_FILE:ostrel>"
                                                    SCREENSHOT_EXE="$<TARGET_FILE:screenshot>"
                                                    ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(ostrel_gui_tests ostrel screenshot)
add_test(NAME ostrel_gui_tests
         COMMAND xvfb-run -a -s "-screen 0 1400x900x24" $<TARGET_FILE:ostrel_gui_tests>)
set_tests_properties(ostrel_gui_tests PROPERTIES LABELS gui TIMEOUT 300)

# Fragments of later module groups add their sources to the frame library.
foreach(fragment settings)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${fragment}.cmake)
    include(${CMAKE_CURRENT_SOURCE_DIR}/${fragment}.cmake)
  endif()
endforeach()
