// The two overlay switches shared by the main thread and the overlay thread, and the tray's two
// check items that show them.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>

#include "common/values.h"

namespace ostrel {

// Written on the main thread, read by the overlay thread; each switch is read on its own.
class OverlayFlagsState {
 public:
  OverlayFlags load() const {
    return {analysis_.load(std::memory_order_relaxed), minutes_.load(std::memory_order_relaxed)};
  }
  void store(const OverlayFlags& flags) {
    analysis_.store(flags.analysis, std::memory_order_relaxed);
    minutes_.store(flags.minutes, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> analysis_{true};
  std::atomic<bool> minutes_{true};
};

// The cells of the tray's "overlay-analysis" and "overlay-minutes" check items: filled once by
// set-up (a second fill keeps the first items); until then marking does nothing.
class OverlayCheckItems {
 public:
  using SetMark = std::function<void(bool checked)>;
  void fill(SetMark analysis, SetMark minutes);
  // Sets both marks from the flags (analysis first). Main thread.
  void mark(const OverlayFlags& flags) const;
  // Empties both cells, as before set-up.
  void clear();

 private:
  mutable std::mutex mutex_;
  SetMark analysis_, minutes_;
};

}  // namespace ostrel
