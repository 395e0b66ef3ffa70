# The tray host's frame: application context, page assets, the dispatcher, the tray, the
# instance guard.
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

# The program's icon, drawn and packed into an ICO file at build time (tools/make_icon).
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/program_icon_ico.cpp
  COMMAND make_icon ${CMAKE_CURRENT_BINARY_DIR}/program_icon_ico.cpp
  DEPENDS make_icon
  COMMENT "Drawing the program icon")

add_library(ostrel_frame
  src/frame/app_context.cpp
  src/frame/program_icon.cpp
  src/frame/tray.cpp
  src/frame/commands.cpp
  src/frame/instance_guard.cpp
  src/frame/page_assets.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/program_icon_ico.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cpp)
target_link_libraries(ostrel_frame PUBLIC ostrel_common ostrel_settings ostrel_records ostrel_scheduler platform
                                          platform_gui platform_image PRIVATE PkgConfig::BROTLI)

list(APPEND OSTREL_UNIT_TESTS
  tests/frame/app_context_test.cpp
  tests/frame/program_icon_test.cpp
  tests/frame/commands_test.cpp
  tests/frame/instance_guard_test.cpp
  tests/frame/page_assets_test.cpp
  tests/frame/tray_test.cpp)
