// The names under which the terminal lists the ten signal sequences.
#pragma once
#include <map>
#include <string>

namespace quillet {

// A new map from sequence code ("7402" to "7411") to its display name, ten entries.
std::map<std::string, std::string> signal_display_names();

}  // namespace quillet
