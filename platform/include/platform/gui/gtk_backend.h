// The web-view application on GTK 3 and WebKitGTK 4.1.
#pragma once
#include <memory>

#include "platform/gui/backend.h"

namespace platform::gui {

// Needs a display; init() fails without one.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace platform::gui
