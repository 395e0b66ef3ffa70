/*
 * Keeps the two mark setters behind a mutex: fill stores them once, mark applies flags through
 * them and clear empties them again.
 */
#include "common/overlay_switches.h"

namespace ostrel {

void OverlayCheckItems::fill(SetMark analysis, SetMark minutes) {
  std::lock_guard lock(mutex_);
  if (!analysis_) analysis_ = std::move(analysis);
  if (!minutes_) minutes_ = std::move(minutes);
}

// Copies the setters under the lock and calls them after releasing it, so a setter that calls fill
// or clear does not block on the non-recursive mutex.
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

void OverlayCheckItems::clear() {
  std::lock_guard lock(mutex_);
  analysis_ = nullptr;
  minutes_ = nullptr;
}

}  // namespace ostrel
