// The tray host's side of config.ini: the installation identifier under [AUTH] and its own
// [OVERLAY] section with the two overlay switches.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_services.h"
#include "common/paths.h"
#include "common/values.h"

namespace ostrel {

// The lines of a settings text: split at LF, a CR right before the LF dropped; a last line
// without LF counts, a final LF adds no empty line. Lines are not trimmed.
std::vector<std::string_view> settings_lines(std::string_view text);

// Key and value of a trimmed line, split at its first "=" and trimmed again; none without "=".
struct KeyValue {
  std::string_view key, value;
};
std::optional<KeyValue> split_key_value(std::string_view line);

// `machine_code` of the first key line under an "[auth]" header (any ASCII case), trimmed and
// possibly empty. Failures: the file's read error, "未找到MACHINE_CODE". Any thread.
Result<std::string> read_machine_code(const std::filesystem::path& config_file);
// The same for config.ini in the data directory beside the running executable; "无法获取exe目录"
// when that path has no folder.
Result<std::string> read_machine_code();

// The switches of the "[overlay]" sections (the header in any ASCII case): each true when no
// section sets it, else what its last key line there says, on only for "true" in any case;
// none when the file cannot be read.
std::optional<OverlayFlags> read_overlay_flags(const std::filesystem::path& config_file);

// Reads the switches (true and true when the file cannot be read), stores them into the
// services' switches and sets the tray's check marks from them. Never fails. Main thread.
OverlayFlags get_overlay_flags(HostServices& services, const std::filesystem::path& dir = data_dir());

// The new text of config.ini with the overlay section's two key lines replaced or added, every
// other line kept, LF line ends; an "[OVERLAY]" section appended when there is none.
std::string with_overlay_flags(std::string_view text, const OverlayFlags& flags);

// Rewrites config.ini in `dir` with the switches (temporary file and rename): the other lines
// kept, or a new file with the section alone. On a read or write failure its text.
Result<void> write_overlay_flags(const OverlayFlags& flags, const std::filesystem::path& dir = data_dir());

// The command: writes the file, then makes the switches and the tray's check marks follow and
// sends "overlay_flags_updated" to the window "settings". On a failure to write nothing else
// changes.
Result<void> set_overlay_flags(const AppHandle& app, HostServices& services, bool analysis, bool minutes,
                               const std::filesystem::path& dir = data_dir());

}  // namespace ostrel
