// The client's settings: config.ini (installation identifier), server_addr.dat (data server
// address) and tdx_settings.ini (terminal directory), all read from the data directory.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/console_lines.h"
#include "platform/result.h"

namespace quillet {

struct ClientConfig {
  std::string machine_code;
  std::string server_address;
};

// Where a ";" or "#" starts a comment: anywhere in a line (config.ini), or only as the first
// character of the trimmed line (tdx_settings.ini, whose directory names may hold either).
enum class CommentRule { anywhere, line_start };

// Section and key names are stored in ASCII lower case; a key line without "=" or ":" has no value.
using IniSection = std::map<std::string, std::optional<std::string>, std::less<>>;
using IniDocument = std::map<std::string, IniSection, std::less<>>;

// The client's INI dialect: lines split at LF (CR before LF dropped) and trimmed of Unicode white
// space; sections "[name]" (text to the last "]"); keys split at the first "=" or ":"; lines before
// the first section belong to "default"; the last of repeated keys wins. A "[" line without "]"
// or an empty key rejects the whole text with a message naming the line (counted from 0).
platform::Result<IniDocument> parse_ini(std::string_view text, CommentRule comments);

// The value of `key` in `section` (names compared ignoring ASCII case); none when either is
// missing or the key line has no value.
std::optional<std::string> ini_value(const IniDocument& ini, std::string_view section, std::string_view key);

// The address in `dir`/server_addr.dat: trimmed, strict Base64, XOR with the shared key, UTF-8.
platform::Result<std::string> read_server_address(const std::filesystem::path& dir = ".");

// `machine_code` of [AUTH] in config.ini, then the server address. Failure texts:
// "config.ini not found", "couldn't read config.ini: {why}", "machine_code not found in
// config.ini", then those of read_server_address.
platform::Result<ClientConfig> load_config(const std::filesystem::path& dir = ".");

// `TDX_Directory` of [Paths] in tdx_settings.ini (byte-order mark sniffed, UTF-16LE without one),
// possibly empty; none, with the reason as a line for the terminal, when the file or the key is
// missing or unreadable.
struct TdxDirectory {
  std::optional<std::string> directory;
  ConsoleLines console;
};
TdxDirectory read_tdx_directory(const std::filesystem::path& dir = ".");

}  // namespace quillet
