// A session bus of the test's own on which a stand-in holds the StatusNotifier watcher's name, so
// that a tray host started with it takes the AppIndicator path; and the panel's side of that
// path: choosing an item of the host's indicator menu over the bus.
#pragma once
#include <gio/gio.h>

#include <string>

#include "test_support.h"

namespace ostrel::testing {

class IndicatorBus {
 public:
  IndicatorBus();
  ~IndicatorBus();
  IndicatorBus(const IndicatorBus&) = delete;
  IndicatorBus& operator=(const IndicatorBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // Clicks the item labelled `label` in the indicator menu of the process `pid`, as a panel
  // does; false when the process has no such menu item on the bus (yet).
  bool click_menu_item(int pid, const std::string& label);

 private:
  testsupport::BackgroundProcess daemon_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace ostrel::testing
