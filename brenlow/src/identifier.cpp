/*
 * Derives the installation identifier from hardware data read over WMI and keeps an encrypted copy
 * of it in the user's application-data folder. Three queries turn result rows into small structs
 * with optional fields, using property, which checks each value's type. collect_hardware_parts
 * picks up to three parts from them, and compute_machine_code hashes the parts with a salt.
 * load_or_create_machine_code computes the identifier first, then compares it with the decrypted
 * file and rewrites or recreates the file as needed.
 */
#include "identifier.h"

#include <optional>
#include <ostream>

#include "build_settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace brenlow {
namespace {

using platform::fail;
using platform::WmiRow;

// The field names match the WMI property names they are filled from.
struct BaseBoard {
  std::optional<std::string> SerialNumber;
};
struct Volume {
  std::optional<std::string> DriveLetter;
  std::optional<std::uint32_t> SerialNumber;
};
struct Processor {
  std::optional<std::string> ProcessorId;
};

// "SELECT a,b FROM Class " - the final blank is part of the query text the service expects.
std::string wql(std::string_view class_name, std::initializer_list<std::string_view> properties) {
  // e.g. wql("Win32_Volume", {"DriveLetter", "SerialNumber"}) gives "SELECT
  // DriveLetter,SerialNumber FROM Win32_Volume ".
  std::string text = "SELECT ";
  bool first = true;
  for (auto p : properties) {
    if (!first) text += ',';
    text += p;
    first = false;
  }
  text += " FROM ";
  text += class_name;
  text += ' ';
  return text;
}

// A property of the declared type, absent when null; any other type is a failure.
template <class T>
Result<std::optional<T>> property(const WmiRow& row, std::string_view name) {
  auto it = row.find(name);
  // A property missing from the row counts as absent, like a null one, not as a failure.
  if (it == row.end() || std::holds_alternative<std::monostate>(it->second)) return std::optional<T>{};
  if (const T* value = std::get_if<T>(&it->second)) return std::optional<T>{*value};
  return fail("WMI property " + std::string(name) + " has an unexpected type");
}

Result<std::vector<BaseBoard>> query_base_boards(platform::WmiService& wmi) {
  auto rows = wmi.query(wql("Win32_BaseBoard", {"SerialNumber"}));
  if (!rows) return fail(rows.error());
  std::vector<BaseBoard> out;
  for (const WmiRow& row : *rows) {
    auto serial = property<std::string>(row, "SerialNumber");
    // One property of the wrong type fails the whole query instead of skipping the row; rows keep
    // the service's order.
    if (!serial) return fail(serial.error());
    out.push_back({*serial});
  }
  return out;
}

Result<std::vector<Volume>> query_volumes(platform::WmiService& wmi) {
  auto rows = wmi.query(wql("Win32_Volume", {"DriveLetter", "SerialNumber"}));
  if (!rows) return fail(rows.error());
  std::vector<Volume> out;
  for (const WmiRow& row : *rows) {
    auto letter = property<std::string>(row, "DriveLetter");
    if (!letter) return fail(letter.error());
    // SerialNumber must be held as a 32-bit unsigned number; any other type fails the query.
    auto serial = property<std::uint32_t>(row, "SerialNumber");
    if (!serial) return fail(serial.error());
    out.push_back({*letter, *serial});
  }
  return out;
}

Result<std::vector<Processor>> query_processors(platform::WmiService& wmi) {
  auto rows = wmi.query(wql("Win32_Processor", {"ProcessorId"}));
  if (!rows) return fail(rows.error());
  std::vector<Processor> out;
  for (const WmiRow& row : *rows) {
    auto id = property<std::string>(row, "ProcessorId");
    if (!id) return fail(id.error());
    out.push_back({*id});
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> collect_hardware_parts(const WmiConnect& connect) {
  auto wmi = connect();
  if (!wmi) return fail(wmi.error());
  // All three queries run before any part is taken, so a failing one fails the whole collection.
  auto boards = query_base_boards(**wmi);
  if (!boards) return fail(boards.error());
  auto volumes = query_volumes(**wmi);
  if (!volumes) return fail(volumes.error());
  auto processors = query_processors(**wmi);
  if (!processors) return fail(processors.error());

  std::vector<std::string> parts;
  // Only the first board is looked at. The placeholder comparison uses the untrimmed value, while
  // the part uses the trimmed one.
  if (!boards->empty() && boards->front().SerialNumber) {
    const std::string& raw = *boards->front().SerialNumber;
    const auto trimmed = platform::trim_white_space(raw);
    if (!trimmed.empty() && raw != "To Be Filled By O.E.M.") parts.push_back("board:" + std::string(trimmed));
  }
  for (const Volume& v : *volumes) {
    if (!v.DriveLetter) continue;
    // The first volume lettered "C:" ends the search even when it has no serial, so a later "C:"
    // row is never used.
    if (*v.DriveLetter == "C:") {
      if (v.SerialNumber) parts.push_back("disk:" + std::to_string(*v.SerialNumber));
      break;
    }
  }
  // Only the first processor counts; e.g. a ProcessorId of " ABC " gives "cpu:ABC".
  if (!processors->empty() && processors->front().ProcessorId) {
    const auto trimmed = platform::trim_white_space(*processors->front().ProcessorId);
    if (!trimmed.empty()) parts.push_back("cpu:" + std::string(trimmed));
  }
  // Fails only when none of the three parts was found.
  if (parts.empty()) return fail("Could not get valid hardware information (Motherboard/Disk/CPU)");
  return parts;
}

Result<std::string> compute_machine_code(const WmiConnect& connect) {
  auto parts = collect_hardware_parts(connect);
  if (!parts) return fail(parts.error());
  std::string text;
  // Each part is followed by "_": parts {"board:X", "cpu:Y"} give "board:X_cpu:Y_", and the salt
  // is appended after that.
  for (const std::string& part : *parts) {
    text += part;
    text += '_';
  }
  text += build_settings::IDENTIFIER_SALT;
  const std::string hex = platform::sha256_hex(text);
  // Takes the first 32 of the digest's 64 hex digits and puts "_" after the 16th, giving 33
  // characters.
  return hex.substr(0, 16) + "_" + hex.substr(16, 16);
}

Result<std::string> encrypt_text(std::string_view text) {
  auto cipher =
      platform::aes256_cbc_encrypt(text, build_settings::IDENTIFIER_FILE_KEY, build_settings::IDENTIFIER_FILE_IV);
  // Any encryption failure is reported with this one text.
  if (!cipher) return fail("Encryption padding failed");
  return platform::base64_encode(*cipher);
}

Result<std::string> decrypt_text(std::string_view text) {
  auto cipher = platform::base64_decode(text);
  if (!cipher) return fail(cipher.error());
  auto plain =
      platform::aes256_cbc_decrypt(*cipher, build_settings::IDENTIFIER_FILE_KEY, build_settings::IDENTIFIER_FILE_IV);
  // Base64, decryption and UTF-8 each fail separately; load_or_create_machine_code treats all of
  // them the same way.
  if (!plain) return fail("解密失败");
  if (auto utf8 = platform::check_utf8(*plain); !utf8) return fail(utf8.error());
  return plain;
}

Result<std::filesystem::path> machine_code_file_path() {
  auto app_data = platform::roaming_app_data_dir();
  if (!app_data) return fail("无法获取APPDATA环境变量");
  const auto folder = *app_data / "KelvaneApp";
  // The folder is created on every call, so the write that follows does not fail for lack of it.
  if (auto made = platform::create_directories(folder); !made) return fail(made.error());
  return folder / "machine_code.txt";
}

Result<std::string> load_or_create_machine_code(std::ostream& console, const WmiConnect& connect) {
  // The identifier is computed before the file is touched, so a WMI failure returns unchanged and
  // leaves the file as it was.
  auto code = compute_machine_code(connect);
  if (!code) return code;
  auto path = machine_code_file_path();
  if (!path) return fail(path.error());

  if (platform::path_exists(*path)) {
    auto content = platform::read_file(*path);
    if (!content) return fail(content.error());
    // Content that is not UTF-8 cannot hold an identifier: it is replaced like any other
    // content that does not decrypt, instead of failing every run.
    auto stored = platform::check_utf8(*content) ? decrypt_text(*content) : fail("not UTF-8");
    // A stored copy equal to the computed identifier leaves the file untouched.
    if (stored && *stored == *code) return code;
    // The content decrypts but differs, so the hardware changed: the file is overwritten and the
    // notice printed.
    if (stored) {
      auto encrypted = encrypt_text(*code);
      if (!encrypted) return fail(encrypted.error());
      if (auto written = platform::replace_file(*path, *encrypted); !written) return fail(written.error());
      console << "🔄 检测到硬件变更，已自动更新机器码\n";
      return code;
    }
    (void)platform::remove_file(*path);
  }
  // Reached when no file existed or its unreadable content was removed; this case prints no
  // notice.
  auto encrypted = encrypt_text(*code);
  if (!encrypted) return fail(encrypted.error());
  if (auto written = platform::replace_file(*path, *encrypted); !written) return fail(written.error());
  return code;
}

}  // namespace brenlow
