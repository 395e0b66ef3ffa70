#include "settings/config_ini.h"

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace ostrel {
namespace {

using platform::ascii_lower;
using platform::iequals_ascii;
using platform::trim_white_space;

// Keys are compared lowercased. Only U+212A (Kelvin sign) lowercases to an ASCII letter, and no
// key read here holds a "k", so ASCII lowercasing gives the same result as the full mapping.
bool key_is(std::string_view key, std::string_view lower_name) { return ascii_lower(key) == lower_name; }

std::string flag_line(std::string_view key, bool on) { return std::string(key) + (on ? "=true\n" : "=false\n"); }

}  // namespace

std::vector<std::string_view> settings_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::optional<KeyValue> split_key_value(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{trim_white_space(line.substr(0, eq)), trim_white_space(line.substr(eq + 1))};
}

Result<std::string> read_machine_code(const std::filesystem::path& config_file) {
  auto text = platform::read_text_file(config_file);
  if (!text) return platform::fail(text.error());
  bool in_auth = false;
  for (std::string_view raw : settings_lines(*text)) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    // Only "[auth]" exactly, in any case: a header with blanks inside, or behind a byte-order
    // mark, is another section.
    if (line.front() == '[') {
      in_auth = line.size() == 6 && iequals_ascii(line, "[auth]");
      continue;
    }
    // Comments may hold "=" too, so they are skipped before the line is split.
    if (!in_auth || line.front() == '#' || line.front() == ';') continue;
    // The first key wins, even an empty one: the updater writes a single line.
    if (auto kv = split_key_value(line); kv && key_is(kv->key, "machine_code")) return std::string(kv->value);
  }
  return platform::fail("未找到MACHINE_CODE");
}

Result<std::string> read_machine_code() {
  const auto exe = platform::executable_path();
  if (!exe) return platform::fail("无法获取程序路径");
  if (!exe->has_parent_path()) return platform::fail("无法获取exe目录");
  return read_machine_code(exe->parent_path() / "resources" / "config.ini");
}

std::optional<OverlayFlags> read_overlay_flags(const std::filesystem::path& config_file) {
  auto text = platform::read_text_file(config_file);
  if (!text) return std::nullopt;
  OverlayFlags flags{true, true};
  bool in_overlay = false;
  for (std::string_view raw : settings_lines(*text)) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      in_overlay = line.size() == 9 && iequals_ascii(line, "[overlay]");
      continue;
    }
    if (!in_overlay || line.front() == '#' || line.front() == ';') continue;
    auto kv = split_key_value(line);
    if (!kv) continue;
    // A later line wins, across several overlay sections too; only "true" in any case is on.
    const bool on = ascii_lower(kv->value) == "true";
    if (key_is(kv->key, "analysis")) flags.analysis = on;
    if (key_is(kv->key, "minutes")) flags.minutes = on;
  }
  return flags;
}

OverlayFlags get_overlay_flags(HostServices& services, const std::filesystem::path& dir) {
  const OverlayFlags flags = read_overlay_flags(dir / "config.ini").value_or(OverlayFlags{true, true});
  // The tray's marks follow, or a click on an item would do the opposite of what its mark shows.
  services.apply_overlay_flags(flags);
  return flags;
}

// The file is shared with the updater and the client: every line it holds comes back as it was
// (with LF ends), the two key lines are replaced where they stand, and a missing one is added at
// the end of its section. The updater rewrites the file without this section, so it is appended
// again, after an empty line, whenever it is missing.
std::string with_overlay_flags(std::string_view text, const OverlayFlags& flags) {
  const std::string a = flag_line("analysis", flags.analysis);
  const std::string m = flag_line("minutes", flags.minutes);
  std::string out;
  bool in_section = false, analysis_done = false, minutes_done = false, section_seen = false;
  const auto close_section = [&] {
    if (!analysis_done) out += a;
    if (!minutes_done) out += m;
  };
  for (std::string_view line : settings_lines(text)) {
    const std::string_view t = trim_white_space(line);
    if (t.starts_with('[')) {
      if (in_section) close_section();
      // The ninth character is taken as the closing bracket without looking at it.
      in_section = t.size() == 9 && iequals_ascii(t.substr(1, 7), "overlay");
      section_seen = section_seen || in_section;
    } else if (auto kv = in_section ? split_key_value(t) : std::nullopt) {
      if (key_is(kv->key, "analysis")) {
        out += a;
        analysis_done = true;
        continue;
      }
      if (key_is(kv->key, "minutes")) {
        out += m;
        minutes_done = true;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  if (in_section) close_section();
  if (!section_seen) out += "\n[OVERLAY]\n" + a + m;
  return out;
}

Result<void> write_overlay_flags(const OverlayFlags& flags, const std::filesystem::path& dir) {
  const auto file = dir / "config.ini";
  std::string text;
  if (!platform::path_exists(file)) {
    text = "[OVERLAY]\n" + flag_line("analysis", flags.analysis) + flag_line("minutes", flags.minutes);
  } else {
    auto old = platform::read_text_file(file);
    if (!old) return platform::fail(old.error());
    text = with_overlay_flags(*old, flags);
  }
  if (auto written = platform::replace_file(file, text); !written) return platform::fail(written.error());
  return {};
}

Result<void> set_overlay_flags(const AppHandle& app, HostServices& services, bool analysis, bool minutes,
                               const std::filesystem::path& dir) {
  const OverlayFlags flags{analysis, minutes};
  // Memory, marks and pages change only once the file holds the new switches.
  if (auto written = write_overlay_flags(flags, dir); !written) return written;
  services.apply_overlay_flags(flags);
  app.emit_to("settings", "overlay_flags_updated", to_json(flags));
  return {};
}

}  // namespace ostrel
