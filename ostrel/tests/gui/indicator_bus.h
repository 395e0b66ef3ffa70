// A session bus of the test's own with a stand-in StatusNotifier watcher on it, so that a tray host
// started with it takes the StatusNotifier path; and the panel's side of that path: the items the
// watcher was given, and a panel's clicks on an item and its menu.
#pragma once
#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace ostrel::testing {

class IndicatorBus {
 public:
  // With `watching`, the stand-in takes the watcher's name at once; else only when asked.
  explicit IndicatorBus(bool watching = true);
  ~IndicatorBus();
  IndicatorBus(const IndicatorBus&) = delete;
  IndicatorBus& operator=(const IndicatorBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // The stand-in takes or gives up the watcher's name, as a panel does when it starts or ends.
  void take_watcher_name();
  void release_watcher_name();

  // An item as the watcher was given it: the registering connection, its process, and the
  // item's bus name and object path.
  struct Item {
    std::string sender;
    int pid = 0;
    std::string name, path;
  };
  // The items that the process `pid` registered, in order.
  std::vector<Item> items_of(int pid) const;
  // Waits up to `limit` for the process to have registered an item.
  bool wait_item(int pid, std::chrono::seconds limit);

  // Clicks the item labelled `label` in the menu of the item that the process `pid` registered,
  // as a panel does; false when it has registered none or its menu has no such item (yet).
  bool click_menu_item(int pid, const std::string& label);
  // A panel's click on that item's icon; false when there is none.
  bool activate_item(int pid);
  // The check mark of the menu item labelled `label` (0 or 1) as a panel reads it; none when
  // there is no such item or it has no mark.
  std::optional<int> toggle_state(int pid, const std::string& label);

 private:
  // The menu of the item that `pid` registered last: the bus name and the menu's path, its
  // layout, and the id of the item labelled `label` in it.
  struct Menu {
    std::string name, path;
    GVariant* layout = nullptr;
    std::optional<int> id;
  };
  std::optional<Menu> menu_item(int pid, const std::string& label);

  testsupport::BackgroundProcess daemon_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread server_;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
};

}  // namespace ostrel::testing
