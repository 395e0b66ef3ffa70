// Reads rows back from an encrypted database for a test: each row's values joined by "|", one
// line a row, NULL shown as "<null>"; "error: ..." when the statement fails.
#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "store/database.h"

namespace quillet::testing {

inline std::string stored_rows(const std::filesystem::path& path, std::string_view machine_code,
                               const std::string& sql) {
  auto db = open_encrypted_db(path, machine_code);
  if (!db) return "error: " + db.error();
  std::string out;
  auto collect = [](void* text, int n, char** values, char**) {
    auto& s = *static_cast<std::string*>(text);
    for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::string(values[i] ? values[i] : "<null>");
    s += "\n";
    return 0;
  };
  char* error = nullptr;
  if (sqlite3_exec(db->get(), sql.c_str(), collect, &out, &error) != SQLITE_OK) {
    out = std::string("error: ") + (error ? error : "");
    sqlite3_free(error);
  }
  return out;
}

}  // namespace quillet::testing
