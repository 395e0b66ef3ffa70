// What the run does when one of its databases cannot be read or written: a failed read is
// reported and, for a damaged or wrongly keyed file, the file is moved aside so that the next
// save starts afresh; a failed save becomes the run's failure text.
#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console_lines.h"
#include "store/database.h"
#include "store/records.h"

namespace quillet {

enum class DbVariant { lhb, sequences };

// "client_lhb.db" or "client_sequences.db".
std::string_view db_file_name(DbVariant variant);

// The database name, ".corrupted." and the local time as "%Y%m%d_%H%M%S".
std::string backup_name(std::string_view db_name, const std::tm& local_time);

// Adds the variant's warning to `details` and returns it as a line for standard error. When
// `error` says "not a database" or "encrypted", renames the file in `dir` to its backup name,
// together with its -journal, -wal and -shm files, so no journal of the old file is applied to a
// new one. Never fails the run; a failed rename is one more line for standard error.
ConsoleLines handle_db_read_error(DbVariant variant, std::string_view error, std::vector<std::string>& details,
                                  const std::filesystem::path& dir = ".");

SyncFailure map_lhb_save_error(std::string_view error, std::string server_address);
SyncFailure map_sequence_save_error(std::string_view error, std::string_view table, std::string server_address);
// The same for a writer's failed save. A failure that is the table's own (fails_table_only) is
// always named as the table's, whatever its text holds (a member may be called "encrypted").
SyncFailure map_sequence_save_error(const StoreError& error, std::string_view table, std::string server_address);

}  // namespace quillet
