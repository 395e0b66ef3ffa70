/*
 * Builds the compiled-in application context and expands its permission identifiers into the
 * framework command names the pages may call. build_app_context fills in the identity and window
 * specs and checks each permission against an identifier pattern. It adds the commands that
 * commands_of_permission yields for each one to the grant set, then checks the version and renders
 * the window icon. A well-formed permission that commands_of_permission does not know yields no
 * commands.
 */
#include "frame/app_context.h"

#include "frame/program_icon.h"

#include <regex>
#include <stdexcept>

namespace ostrel {
namespace {

// Read-only window queries that core:window:default grants together, each becoming
// "plugin:window|<name>".
constexpr const char* kWindowQueries[] = {
    "get_all_windows", "scale_factor",       "inner_position",     "outer_position",  "inner_size",
    "outer_size",      "is_fullscreen",      "is_minimized",       "is_maximized",    "is_focused",
    "is_decorated",    "is_resizable",       "is_maximizable",     "is_minimizable",  "is_closable",
    "is_visible",      "is_enabled",         "is_always_on_top",   "title",           "current_monitor",
    "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "theme"};
constexpr const char* kTrayCommands[] = {"new",
                                         "get_by_id",
                                         "remove_by_id",
                                         "set_icon",
                                         "set_icon_as_template",
                                         "set_menu",
                                         "set_show_menu_on_left_click",
                                         "set_temp_dir_path",
                                         "set_title",
                                         "set_tooltip",
                                         "set_visible"};
constexpr const char* kEventCommands[] = {"listen", "unlisten", "emit", "emit_to"};

// Accepts exactly three dot-separated decimal numbers without leading zeros, e.g. "0.1.0" but not
// "01.1.0" or "1.2". regex_match must cover the whole string, so any pre-release or build suffix
// is rejected.
bool valid_semver(const std::string& v) {
  return std::regex_match(v, std::regex(R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"));
}

}  // namespace

std::vector<std::string> commands_of_permission(std::string_view permission) {
  std::vector<std::string> out;
  // Builds the full command name, e.g. group "tray" with name "set_icon" gives
  // "plugin:tray|set_icon".
  auto add = [&](std::string_view group, const char* name) {
    out.push_back("plugin:" + std::string(group) + "|" + name);
  };
  // A permission that matches no branch falls through to an empty list, granting nothing.
  if (permission == "core:window:default") {
    for (auto q : kWindowQueries) add("window", q);
    add("window", "internal_toggle_maximize");
  } else if (permission == "core:window:allow-show") {
    add("window", "show");
  } else if (permission == "core:window:allow-hide") {
    add("window", "hide");
  } else if (permission == "core:window:allow-set-position") {
    add("window", "set_position");
  } else if (permission == "core:window:allow-set-size") {
    add("window", "set_size");
  } else if (permission == "core:tray:default") {
    for (auto c : kTrayCommands) add("tray", c);
  } else if (permission == "core:event:default") {
    for (auto c : kEventCommands) add("event", c);
  } else if (permission == "shell:allow-open") {
    add("shell", "open");
  }
  return out;
}

AppContext build_app_context() {
  AppContext ctx;
  ctx.identifier = "com.velmor.ostrel";
  ctx.product_name = "ostrel";
  ctx.version = "0.1.0";
  ctx.windows = {
      {.label = "main", .page = "index.html", .title = "ostrel", .width = 800, .height = 600, .visible = false},
      {.label = "settings",
       .page = "settings.html",
       .title = "Ostrelview v1.20",
       .width = 1100,
       .height = 750,
       .visible = true}};
  ctx.capability = "main-capability";
  ctx.capability_description = "Capability for the main window";
  ctx.permissions = {"core:window:default",        "core:window:allow-show",
                     "core:window:allow-hide",     "core:window:allow-set-position",
                     "core:window:allow-set-size", "core:tray:default",
                     "core:event:default",         "shell:allow-open"};
  // A malformed permission or version is a fault of this build: start-up fails with it rather
  // than grant the pages something else.
  const std::regex identifier(R"([a-z][a-z0-9-]*(:[a-z][a-z0-9-]*)+)");
  // Each permission is validated before it is expanded, so a malformed entry throws before any of
  // its commands are granted. Commands already added by earlier entries go down with the context
  // when the exception leaves.
  for (const std::string& p : ctx.permissions) {
    if (!std::regex_match(p, identifier)) throw std::runtime_error("malformed permission identifier " + p);
    for (std::string& command : commands_of_permission(p)) ctx.grants.commands.insert(std::move(command));
  }
  // Checked after the permissions, so a malformed permission is reported ahead of a malformed
  // version.
  if (!valid_semver(ctx.version)) throw std::runtime_error("malformed version " + ctx.version);
  // Only the two window labels declared above are granted.
  ctx.grants.windows = {"main", "settings"};
  // Size 16 matches the 16 x 16 layout documented on window_icon_rgba.
  ctx.window_icon_rgba = program_icon_rgba(16);
  return ctx;
}

}  // namespace ostrel
