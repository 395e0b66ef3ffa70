/*
 * Decides what the run does with a database failure message. A read failure becomes a warning on
 * standard error and in the details; a message holding "not a database" or "encrypted" also
 * renames the file to a timestamped backup along with its -journal, -wal or -shm files. A save
 * failure becomes a SyncFailure naming the damaged file or wrong key for those phrases, or else
 * carrying the caller's text.
 */
#include "store/db_failure.h"

#include <chrono>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/files.h"

namespace quillet {
namespace {

// These are the two phrases the store's errors carry for a damaged file and a wrong key; any other
// error leaves the file in place.
bool needs_rebuild(std::string_view error) {
  return error.find("not a database") != std::string_view::npos || error.find("encrypted") != std::string_view::npos;
}

// Moves the journal files that lie beside the database along with it, so that none of them is
// ever taken for the journal of a new database created under the old name.
std::optional<std::string> move_companions(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Each suffix goes after the whole file name, as in client_lhb.db-wal. The first failed rename
  // returns its OS text, and companions already moved stay moved.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path companion = from;
    companion += suffix;
    if (!platform::path_exists(companion)) continue;
    std::filesystem::path target = to;
    target += suffix;
    std::error_code error;
    std::filesystem::rename(companion, target, error);
    if (error) return platform::os_error_text(error.value());
  }
  return std::nullopt;
}

SyncFailure map_save_error(std::string_view error, DbVariant variant, std::string otherwise,
                           std::string server_address) {
  const std::string_view db = db_file_name(variant);
  std::string message;
  // "not a database" is checked first, so a message holding both phrases is reported as a damaged
  // file.
  if (error.find("not a database") != std::string_view::npos)
    message = fmt::format("数据库文件损坏 ({}): {}. 请删除该文件后重试。", db, error);
  else if (error.find("encrypted") != std::string_view::npos)
    message = fmt::format("数据库密钥错误 ({}): 机器码可能已更改。请删除数据库文件后重试。", db);
  else
    message = std::move(otherwise);
  return SyncFailure{std::move(message), std::move(server_address)};
}

}  // namespace

std::string_view db_file_name(DbVariant variant) {
  return variant == DbVariant::lhb ? "client_lhb.db" : "client_sequences.db";
}

std::string backup_name(std::string_view db_name, const std::tm& local_time) {
  return fmt::format("{}.corrupted.{:%Y%m%d_%H%M%S}", db_name, local_time);
}

ConsoleLines handle_db_read_error(DbVariant variant, std::string_view error, std::vector<std::string>& details,
                                  const std::filesystem::path& dir) {
  const bool lhb = variant == DbVariant::lhb;
  ConsoleLines console{
      {ConsoleStream::err,
       fmt::format("{}{}",
                   lhb ? "⚠️  LHB 数据库读取失败: " : "⚠️  序列数据库读取失败: ", error)}};
  details.push_back(
      fmt::format("{}{}", lhb ? "⚠️  LHB 数据库错误: " : "⚠️  序列数据库错误: ", error));
  if (!needs_rebuild(error)) return console;

  const std::string_view db = db_file_name(variant);
  details.push_back(fmt::format("尝试重建 {} 数据库...", db));
  const auto path = dir / db;
  // With no file there is nothing to move aside, so only the warning is returned.
  if (!platform::path_exists(path)) return console;
  const std::string backup =
      backup_name(db, fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  std::error_code renamed;
  // If the main file cannot be renamed, its companions are left beside it.
  std::filesystem::rename(path, dir / backup, renamed);
  if (renamed) {
    console.push_back({ConsoleStream::err, "无法备份损坏的数据库: " + platform::os_error_text(renamed.value())});
    return console;
  }
  details.push_back("已备份损坏的数据库到: " + backup);
  // A companion that fails to move is reported, but the main file's backup stands.
  if (const auto failure = move_companions(path, dir / backup))
    console.push_back({ConsoleStream::err, "无法备份损坏的数据库: " + *failure});
  return console;
}

SyncFailure map_lhb_save_error(std::string_view error, std::string server_address) {
  return map_save_error(error, DbVariant::lhb, fmt::format("保存龙虎榜数据失败 (client_lhb.db): {}", error),
                        std::move(server_address));
}

SyncFailure map_sequence_save_error(std::string_view error, std::string_view table, std::string server_address) {
  return map_save_error(error, DbVariant::sequences, fmt::format("保存序列数据 {} 失败: {}", table, error),
                        std::move(server_address));
}

SyncFailure map_sequence_save_error(const StoreError& error, std::string_view table, std::string server_address) {
  // This check comes before the text match, so a table's own error whose text holds "encrypted" is
  // not taken for a wrong key.
  if (fails_table_only(error))
    return SyncFailure{fmt::format("保存序列数据 {} 失败: {}", table, error.text), std::move(server_address)};
  return map_sequence_save_error(error.text, table, std::move(server_address));
}

}  // namespace quillet
