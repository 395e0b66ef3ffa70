/*
 * Reads the client's settings from the data directory. parse_ini turns INI text into a map of
 * lower-case section and key names to optional values, and ini_value looks them up ignoring ASCII
 * case. load_config takes machine_code from config.ini first, then decodes the server address from
 * server_addr.dat. read_tdx_directory decodes tdx_settings.ini by byte-order-mark sniffing and
 * parses it with line-start comments. It never fails outright: it hands back its reasons as
 * terminal lines.
 */
#include "store/config.h"

#include <fmt/format.h>

#include "contracts/server_address_mask.h"
#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quillet {
namespace {

// Shared by a missing file and a file holding only white space, so both report the same text.
constexpr std::string_view kAddressMissing = "server_addr.dat is empty or not found";

}  // namespace

platform::Result<IniDocument> parse_ini(std::string_view text, CommentRule comments) {
  IniDocument ini;
  std::string section = "default";
  std::size_t number = 0;
  for (std::size_t start = 0; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::trim_white_space(line);
    if (comments == CommentRule::anywhere) {
      // The cut also falls inside values: "key = a;b" stores "a".
      line = platform::trim_white_space(line.substr(0, line.find_first_of(";#")));
    } else if (line.starts_with(';') || line.starts_with('#')) {
      continue;
    }
    if (line.empty()) continue;

    if (line.front() == '[') {
      // The last ']' closes the name, so "[a]b]" names section "a]b"; text after it is ignored.
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos)
        return platform::fail(
            fmt::format("line {}: Found opening bracket for section name but no closing bracket", number));
      section = platform::ascii_lower(platform::trim_white_space(line.substr(1, close - 1)));
      ini[section];  // a section without keys is still there
      continue;
    }
    // Without '=' or ':', the whole trimmed line is the key, so it cannot be empty here.
    const std::size_t delimiter = line.find_first_of("=:");
    const std::string_view key = platform::trim_white_space(line.substr(0, delimiter));
    if (key.empty()) return platform::fail(fmt::format("line {}:{}: Key cannot be empty", number, delimiter));
    // A key without '=' or ':' has no value at all, which is not the same as an empty one.
    std::optional<std::string> value;
    if (delimiter != std::string_view::npos)
      value = std::string(platform::trim_white_space(line.substr(delimiter + 1)));
    // Assigning overwrites, so the last of repeated keys wins.
    ini[section][platform::ascii_lower(key)] = std::move(value);
  }
  return ini;
}

std::optional<std::string> ini_value(const IniDocument& ini, std::string_view section, std::string_view key) {
  const auto s = ini.find(platform::ascii_lower(section));
  if (s == ini.end()) return std::nullopt;
  const auto k = s->second.find(platform::ascii_lower(key));
  if (k == s->second.end()) return std::nullopt;
  // A key line without a value yields none, the same as a missing key.
  return k->second;
}

platform::Result<std::string> read_server_address(const std::filesystem::path& dir) {
  const auto path = dir / "server_addr.dat";
  if (!platform::path_exists(path)) return platform::fail(std::string(kAddressMissing));
  const auto content = platform::read_text_file(path);
  if (!content) return platform::fail(content.error());
  const std::string_view encoded = platform::trim_white_space(*content);
  if (encoded.empty()) return platform::fail(std::string(kAddressMissing));
  auto bytes = platform::base64_decode(encoded);
  // The Base64 decoder's own message is passed on unchanged.
  if (!bytes) return platform::fail(bytes.error());
  // Byte by byte, as the updater masks the address's UTF-8 bytes.
  std::string address = contracts::mask_server_address(*bytes);
  // Checked after unmasking, since the masked bytes need not form valid UTF-8.
  if (auto utf8 = platform::check_utf8(address); !utf8) return platform::fail(utf8.error());
  return address;
}

platform::Result<ClientConfig> load_config(const std::filesystem::path& dir) {
  const auto path = dir / "config.ini";
  if (!platform::path_exists(path)) return platform::fail("config.ini not found");
  const auto text = platform::read_text_file(path);
  if (!text) return platform::fail("couldn't read config.ini: " + text.error());
  const auto ini = parse_ini(*text, CommentRule::anywhere);
  if (!ini) return platform::fail("couldn't read config.ini: " + ini.error());
  auto machine_code = ini_value(*ini, "AUTH", "machine_code");
  // A machine_code key with no '=' also fails here, while an empty value is accepted.
  if (!machine_code) return platform::fail("machine_code not found in config.ini");
  auto address = read_server_address(dir);
  if (!address) return platform::fail(address.error());
  return ClientConfig{*std::move(machine_code), *std::move(address)};
}

TdxDirectory read_tdx_directory(const std::filesystem::path& dir) {
  const auto path = dir / "tdx_settings.ini";
  if (!platform::path_exists(path))
    return {std::nullopt, {{ConsoleStream::out, "tdx_settings.ini not found, skipping TDX integration."}}};
  const auto bytes = platform::read_file(path);
  if (!bytes) return {std::nullopt, {{ConsoleStream::err, "Error reading tdx_settings.ini: " + bytes.error()}}};
  // Without a byte-order mark the bytes are taken as UTF-16LE.
  const auto text = platform::decode_with_bom_sniffing(*bytes, platform::TextEncoding::utf16le).text;
  const auto ini = parse_ini(text, CommentRule::line_start);
  if (!ini) return {std::nullopt, {{ConsoleStream::err, "Error parsing tdx_settings.ini: " + ini.error()}}};
  auto directory = ini_value(*ini, "Paths", "TDX_Directory");
  if (!directory) return {std::nullopt, {{ConsoleStream::err, "TDX_Directory not found in tdx_settings.ini"}}};
  // An empty TDX_Directory value is returned as it is.
  return {std::move(directory), {}};
}

}  // namespace quillet
