# The desktop seams (windows of other programs, the overlay window, its canvas): X11, cairo and
# pango behind them. Only the tray host links this library.
pkg_check_modules(DESKTOP_X11 REQUIRED IMPORTED_TARGET x11 cairo cairo-xlib pangocairo)
add_library(platform_desktop
  ${CMAKE_CURRENT_LIST_DIR}/src/desktop/window_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/desktop/x11_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/desktop/x11_window_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/desktop/x11_overlay_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/desktop/x11_desktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/desktop/cairo_canvas.cpp)
target_include_directories(platform_desktop PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(platform_desktop PUBLIC platform PRIVATE PkgConfig::DESKTOP_X11)

