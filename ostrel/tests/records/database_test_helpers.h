// Shared by the database reader's tests: the working directory for a scope, and list databases
// written by the client's own store.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/database.h"

namespace ostrel::db_testing {

inline constexpr const char* kCode = "0123456789abcdef_fedcba9876543210";

// Changes the process's working directory until the end of the scope (tests run one at a time).
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& directory) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(saved_); }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

// Stores the rows into table "data" as the client does; members left out are stored as "NULL".
inline void write_rows(const std::filesystem::path& db, const std::vector<nlohmann::json>& rows,
                       const std::string& machine_code = kCode) {
  static constexpr std::string_view kKey[] = {"id"};
  auto saved = quillet::save_records(db, "data", rows, kKey, machine_code);
  ASSERT_TRUE(saved) << saved.error();
}

}  // namespace ostrel::db_testing
