// The application's compiled-in configuration: identity, the two windows, the one capability
// and the grant table resolved from it, the window icon.
#pragma once
#include <string>
#include <vector>

#include "platform/gui/webview_app.h"

namespace ostrel {

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<platform::gui::WindowSpec> windows;
  std::string capability;
  std::string capability_description;
  std::vector<std::string> permissions;
  platform::gui::Grants grants;
  std::vector<unsigned char> window_icon_rgba;  // 16 x 16 straight RGBA
};

// Assembles the context; throws when the configuration is malformed (a permission identifier or
// the version), which the start-up treats as a fatal fault.
AppContext build_app_context();

// The framework commands a permission grants.
std::vector<std::string> commands_of_permission(std::string_view permission);

}  // namespace ostrel
