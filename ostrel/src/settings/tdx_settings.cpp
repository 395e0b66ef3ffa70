#include "settings/tdx_settings.h"

#include "settings/config_ini.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "platform/utf16.h"

namespace ostrel {
namespace {

using platform::TextEncoding;

constexpr const char* kUnknownEncoding = "文件编码无法识别（既不是 UTF-16LE、UTF-8 也不是 GBK）";
constexpr const char* kNotConfigured = "通达信路径未配置，请手动设置";
constexpr const char* kClearedInvalid = "配置的路径无效已清除，请重新设置";
constexpr const char* kInvalidChoice = "不合法路径：找不到 T0002\\signals 目录，请重新选择正确的通达信安装目录";

bool is_header(std::string_view t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }
bool is_paths_header(std::string_view t) {
  return is_header(t) && t.size() == 7 && platform::iequals_ascii(t.substr(1, 5), "paths");
}
bool is_directory_key(std::string_view t) {
  auto kv = split_key_value(t);
  return kv && platform::iequals_ascii(kv->key, "tdx_directory");
}

}  // namespace

std::filesystem::path tdx_settings_path(const std::filesystem::path& dir) { return dir / "tdx_settings.ini"; }

// The file is written as UTF-16LE, so that is tried first, even without the mark: an
// even-length file that decodes cleanly is taken as UTF-16LE (an even-length ASCII file then
// reads as other characters and holds no Paths section). UTF-8, then GBK, only read what
// UTF-16LE cannot.
Result<std::string> decode_text_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return platform::fail(bytes.error());
  const std::string_view b = *bytes;
  if (b.starts_with("\xFF\xFE")) {
    auto d = platform::decode_with_bom_sniffing(b.substr(2), TextEncoding::utf16le);
    if (d.clean) return d.text;
  }
  if (b.size() % 2 == 0) {
    auto d = platform::decode_with_bom_sniffing(b, TextEncoding::utf16le);
    if (d.clean) return d.text;
  }
  if (platform::check_utf8(b)) return std::string(b);
  if (platform::sniff_byte_order_mark(b)) {
    // A marked file is decoded in the mark's encoding, never as GBK.
    auto d = platform::decode_with_bom_sniffing(b, TextEncoding::utf8);
    if (d.clean) return d.text;
  } else if (auto gbk = platform::decode_gbk(b)) {
    return *gbk;
  }
  return platform::fail(kUnknownEncoding);
}

Result<void> write_utf16le_file(const std::filesystem::path& path, std::string_view text) {
  auto units = platform::encode_utf16le(text);
  if (!units) return platform::fail(units.error());
  auto written = platform::replace_file(path, "\xFF\xFE" + *units);
  if (!written) return platform::fail(written.error());
  return {};
}

bool is_valid_terminal_dir(std::string_view dir) {
  // A line break could not be stored on the key's line, and a NUL names no path.
  if (dir.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  return platform::path_exists(std::filesystem::path(dir) / "T0002" / "signals");
}

TdxPathStatus ensure_tdx_path_configured(const std::filesystem::path& dir) {
  const auto file = tdx_settings_path(dir);
  auto text = decode_text_file(file);
  if (!text) return {"", false, kNotConfigured};
  bool in_paths = false;
  for (std::string_view raw : settings_lines(*text)) {
    const std::string_view t = platform::trim_white_space(raw);
    if (is_header(t)) {
      in_paths = is_paths_header(t);
    } else if (in_paths && is_directory_key(t)) {
      const std::string directory(split_key_value(t)->value);
      if (is_valid_terminal_dir(directory)) return {directory, true, ""};
      // The terminal moved or was removed: without the file the client skips the terminal's
      // signal files instead of writing them where no terminal reads them.
      (void)platform::remove_file(file);
      return {"", false, kClearedInvalid};
    }
  }
  return {"", false, kNotConfigured};
}

Result<TdxPathStatus> set_new_tdx_path(const std::string& new_path, const std::filesystem::path& dir) {
  // Every reader trims the stored value, so a directory with a blank at either end would be
  // read back as another one (and the file then deleted as invalid).
  if (platform::trim_white_space(new_path) != new_path || !is_valid_terminal_dir(new_path))
    return TdxPathStatus{"", false, kInvalidChoice};
  // UTF-16LE with CR LF, which both this reader and the client's take; other lines are kept in
  // order, the key line replaced where it stands or added at the end of the Paths section.
  const std::string key_line = "TDX_Directory=" + new_path + "\r\n";
  const auto file = tdx_settings_path(dir);
  std::string out;
  if (!platform::path_exists(file)) {
    out = "[Paths]\r\n" + key_line;
  } else {
    auto text = decode_text_file(file);
    if (!text) return platform::fail(text.error());
    bool in_paths = false, key_written = false, section_seen = false;
    for (std::string_view line : settings_lines(*text)) {
      const std::string_view t = platform::trim_white_space(line);
      if (is_header(t)) {
        if (in_paths && !key_written) out += key_line;
        in_paths = is_paths_header(t);
        section_seen = section_seen || in_paths;
      } else if (in_paths && is_directory_key(t)) {
        out += key_line;
        key_written = true;
        continue;
      }
      out += line;
      out += "\r\n";
    }
    if (in_paths && !key_written) out += key_line;
    if (!section_seen) out += "\r\n[Paths]\r\n" + key_line;
  }
  if (auto written = write_utf16le_file(file, out); !written) return platform::fail(written.error());
  return TdxPathStatus{new_path, true, ""};
}

}  // namespace ostrel
