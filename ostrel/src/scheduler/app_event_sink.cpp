#include "scheduler/app_event_sink.h"

namespace ostrel {

void AppEventSink::emit(std::string_view event, const platform::gui::Json& payload) {
  try {
    app_.emit_to(std::string(kSettingsWindow), std::string(event), payload);
  } catch (...) {
    // A failed send is dropped: no retry, nothing to report it to.
  }
}

}  // namespace ostrel
