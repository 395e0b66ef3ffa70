// The production event sink: the web-view layer's thread-safe emit, addressed to "settings".
#pragma once
#include "platform/gui/webview_app.h"
#include "scheduler/update_env.h"

namespace ostrel {

inline constexpr std::string_view kSettingsWindow = "settings";

class AppEventSink final : public UpdateEventSink {
 public:
  explicit AppEventSink(platform::gui::AppHandle app) : app_(std::move(app)) {}
  // Any thread; whatever the delivery throws is dropped.
  void emit(std::string_view event, const platform::gui::Json& payload) override;

 private:
  platform::gui::AppHandle app_;
};

}  // namespace ostrel
