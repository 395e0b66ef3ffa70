/*
 * Creates the terminal's custom signal sequence directories under T0002/signals and registers each
 * new one with a 60-byte record appended to datacfg.dat. prepare_signal_directories refuses to
 * start when a target directory exists but signal_setup.marker does not. For each missing
 * directory it builds the record, creates the directory and then appends the record. Finally it
 * creates the marker. Every message goes to `console`, and the first failure returns false.
 */
#include "tdx/signal_dirs.h"

#include <charconv>
#include <cstdint>

#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/result.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// A record is a 4-byte index, a 4-byte type, a 48-byte name and 4 zero bytes, with integers
// little-endian.
constexpr std::size_t kEntrySize = 60;
constexpr std::size_t kNameSize = 48;
constexpr std::uint32_t kSequenceType = 1;

// Accepts one optional '+' followed by decimal digits that fill the whole text; anything else,
// including a value beyond 32 bits, gives 0. So "+7402" gives 7402 and "74a2" gives 0.
std::uint32_t sequence_index(std::string_view code) {
  if (code.starts_with('+')) code.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (code.empty() || ec != std::errc{} || end != code.data() + code.size()) return 0;
  return value;
}

// Writes little-endian: 7402 (0x1CEA) becomes the bytes EA 1C 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

platform::Result<std::string> datacfg_entry(std::string_view code, std::string_view display_name) {
  // A name that cannot be encoded as GBK fails the record.
  auto name = platform::encode_gbk(display_name);
  if (!name) return name;
  name->resize(kNameSize, '\0');  // cut at 48 bytes, wherever a character ends
  std::string entry;
  entry.reserve(kEntrySize);
  put_u32(entry, sequence_index(code));
  put_u32(entry, kSequenceType);
  entry += *name;
  put_u32(entry, 0);
  return entry;
}

// Appends one whole record. A torn record left at the end by an earlier failed write is cut off
// first (through an atomic replace), so the new record starts on a record boundary.
platform::Status append_entry(const fs::path& path, std::string_view entry) {
  std::error_code ec;
  // When the size cannot be read, for example because the file is missing, the entry is appended
  // plainly. A 130-byte file keeps its first 120 bytes, two whole records, before the new one.
  const auto size = fs::file_size(path, ec);
  if (!ec && size % kEntrySize != 0) {
    auto bytes = platform::read_file(path);
    if (!bytes) return platform::fail(bytes.error());
    bytes->resize(bytes->size() - bytes->size() % kEntrySize);
    *bytes += entry;
    return platform::replace_file(path, *bytes);
  }
  return platform::append_file(path, entry);
}

// An error while checking counts as no directory.
bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

bool prepare_signal_directories(const fs::path& terminal_directory, const std::vector<std::string>& tables,
                                const fs::path& datacfg_path, const std::map<std::string, std::string>& display_names,
                                ConsoleLines& console) {
  auto out = [&](std::string text) { console.push_back({ConsoleStream::out, std::move(text)}); };
  auto err = [&](std::string text) { console.push_back({ConsoleStream::err, std::move(text)}); };
  const fs::path signals = terminal_directory / "T0002" / "signals";
  if (!is_existing_directory(signals)) {
    err("TDX signals path not found: " + signals.string());
    return false;
  }
  const fs::path marker = signals / "signal_setup.marker";
  bool any_exists = false;
  for (const auto& table : tables) {
    if (is_existing_directory(signals / table)) {
      any_exists = true;
      break;
    }
  }
  std::error_code ec;
  const bool marker_exists = fs::is_regular_file(marker, ec);
  // If a target directory exists but the marker does not, nothing is created or changed, and the
  // run stops here.
  if (any_exists && !marker_exists) {
    err("One or more target 'signals_user_74xx' directories already exist without marker file. Please backup and "
        "remove them.");
    return false;
  }

  out("Checking and creating custom sequence directories...");
  int created = 0;
  for (const auto& table : tables) {
    const fs::path directory = signals / table;
    // "signals_user_7402" gives the code "7402"; a table with no display name is shown under its
    // own name.
    const std::string code = table.size() > 4 ? table.substr(table.size() - 4) : table;
    const auto named = display_names.find(code);
    const std::string& display_name = named != display_names.end() ? named->second : table;
    if (is_existing_directory(directory)) continue;

    // Built before the directory exists, so a name that cannot be encoded leaves nothing behind.
    const auto entry = datacfg_entry(code, display_name);
    if (!entry) {
      err("Failed to write to datacfg.dat: " + entry.error());
      return false;
    }
    if (auto made = platform::create_directories(directory); !made) {
      err("Failed to create directory " + directory.string() + ": " + made.error());
      return false;
    }
    if (auto appended = append_entry(datacfg_path, *entry); !appended) {
      err("Failed to write to datacfg.dat: " + appended.error());
      return false;
    }
    out("datacfg.dat file appended: Index=" + code + ", Type=序列(1), Name='" + display_name + "'");
    out("Created directory: " + directory.string() + " - Display Name: " + display_name);
    ++created;
  }
  if (created > 0) {
    out("Successfully created " + std::to_string(created) + " directories.");
  } else {
    out("All target directories already exist, no creation needed.");
  }

  // The marker is written only if it was absent at the start, even when no directory was created.
  if (!marker_exists) {
    // Appending nothing creates the file without truncating one that appeared meanwhile.
    if (auto made = platform::append_file(marker, ""); !made) {
      err("Failed to create marker file " + marker.string() + ": " + made.error());
      return false;
    }
    out("Created marker file: " + marker.string());
  }
  out("Custom sequence directories prepared.");
  return true;
}

}  // namespace quillet
