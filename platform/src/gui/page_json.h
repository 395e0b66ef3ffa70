// Page messages and script results: JSON texts from page scripts, read into trees.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gui/webview_app.h"

namespace platform::gui {

// How a JSON text read by read_json_value turned out.
enum class JsonReading { value, malformed, too_deep };

// Reads one JSON value into `out` as Json::parse builds it (the same grammar; a repeated member
// keeps its first place and takes the last value), refusing nesting beyond `max_depth` levels,
// in time linear in the text whatever its shape: the ordered object finds a member by a scan,
// so the library's own tree builder costs the square of an object's members. `out` is the
// discarded value unless the reading is `value`.
JsonReading read_json_value(std::string_view text, Json& out, std::size_t max_depth = SIZE_MAX);

}  // namespace platform::gui
