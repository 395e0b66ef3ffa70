// Value types that several subsystems and the dispatcher share, with their JSON forms for the
// pages. Below every module: it includes nothing of the program.
#pragma once
#include <string>

#include "platform/gui/webview_app.h"
#include "platform/result.h"

namespace ostrel {

using platform::Result;
using platform::gui::AppHandle;
using platform::gui::Json;

struct OverlayFlags {
  bool analysis = true;
  bool minutes = true;
  friend bool operator==(const OverlayFlags&, const OverlayFlags&) = default;
};

struct TdxPathStatus {
  std::string path;
  bool is_valid = false;
  std::string error_msg;
};

struct AnnouncementView {
  std::string title;
  std::string content;
};

Json to_json(const OverlayFlags& f);
Json to_json(const TdxPathStatus& s);
Json to_json(const AnnouncementView& a);

}  // namespace ostrel
