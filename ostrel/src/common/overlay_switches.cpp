#include "common/overlay_switches.h"

namespace ostrel {

OverlayFlagsState& overlay_flags() {
  static OverlayFlagsState state;
  return state;
}

void OverlayCheckItems::fill(SetMark analysis, SetMark minutes) {
  std::lock_guard lock(mutex_);
  if (!analysis_) analysis_ = std::move(analysis);
  if (!minutes_) minutes_ = std::move(minutes);
}

void OverlayCheckItems::mark(const OverlayFlags& flags) const {
  SetMark analysis, minutes;
  {
    std::lock_guard lock(mutex_);
    analysis = analysis_;
    minutes = minutes_;
  }
  if (analysis) analysis(flags.analysis);
  if (minutes) minutes(flags.minutes);
}

OverlayCheckItems& overlay_check_items() {
  static OverlayCheckItems items;
  return items;
}

}  // namespace ostrel
