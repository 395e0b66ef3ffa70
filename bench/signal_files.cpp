// The daily run's signal-file work: one new day into every security file of the ten sequence
// directories, each already holding a year of days. Compared with a floor measured in the same
// run: the same eight bytes appended to an identical tree by a bare open/write/close loop.
//
// Usage: bench_signal_files [securities per sequence = 5500] [stored days = 250] [rounds = 3]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tdx/signal_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSequences = 10;

std::string record(std::int32_t date, float value) {
  char bytes[8];
  // Lays out one 8-byte record: the date's four bytes first, then the float's four. The size check
  // in main relies on each record being exactly 8 bytes.
  std::memcpy(bytes, &date, 4);  // the bench runs on little-endian hosts only
  std::memcpy(bytes + 4, &value, 4);
  return std::string(bytes, 8);
}

// The first character cycles through "0236" by i % 4, followed by i padded to five digits. For
// example, i = 5 gives "200005".
std::string code_of(int i) { return fmt::format("{}{:05d}", "0236"[i % 4], i); }

std::string file_name(const std::string& code) { return fmt::format("{}_{}.dat", quillet::market_prefix(code), code); }

bool write_whole(const fs::path& path, const std::string& bytes) {
  // O_TRUNC makes every build start each file from exactly the stored bytes. A short write counts
  // as failure, and it is not retried.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// Stops at the first file it cannot write and leaves the directories made so far; main removes the
// whole root when that happens.
bool build_tree(const fs::path& root, int securities, const std::string& stored) {
  for (int s = 0; s < kSequences; ++s) {
    const fs::path dir = root / fmt::format("signals_user_{}", 7402 + s);
    fs::create_directories(dir);
    for (int i = 0; i < securities; ++i)
      if (!write_whole(dir / file_name(code_of(i)), stored)) return false;
  }
  return true;
}

// Any failed open or short write aborts the run, so a printed figure never includes a failed
// append.
double floor_pass(const fs::path& root, int securities, const std::string& bytes) {
  const auto start = Clock::now();
  for (int s = 0; s < kSequences; ++s) {
    const fs::path dir = root / fmt::format("signals_user_{}", 7402 + s);
    for (int i = 0; i < securities; ++i) {
      const int fd = ::open((dir / file_name(code_of(i))).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
      ::close(fd);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double writer_pass(const fs::path& root, int securities, const std::string& day, float value) {
  // The one-point array is built before the clock starts, so only the writer's calls are timed.
  // The day is passed as text.
  const quillet::DayValue point[] = {{day, value}};
  const auto start = Clock::now();
  for (int s = 0; s < kSequences; ++s) {
    const fs::path dir = root / fmt::format("signals_user_{}", 7402 + s);
    for (int i = 0; i < securities; ++i) {
      if (auto written = quillet::write_security_file(dir, code_of(i), point); !written) {
        fmt::print(stderr, "write failed: {}\n", written.error().text);
        std::abort();
      }
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int arg_or(int argc, char** argv, int index, int fallback) {
  // A present argument below 1, including text that atoi reads as 0, becomes 1. For example, "0"
  // gives 1. An absent argument gives the fallback.
  return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int securities = arg_or(argc, argv, 1, 5500);
  const int days = arg_or(argc, argv, 2, 250);
  const int rounds = arg_or(argc, argv, 3, 3);
  const std::int32_t first_day = 20240101;

  // The random suffix keeps separate runs from sharing a tree.
  const fs::path root = fs::temp_directory_path() / fmt::format("bench-signal-files-{}", std::random_device{}());
  std::string stored;
  for (int d = 0; d < days; ++d) stored += record(first_day + d, static_cast<float>(d) * 0.5f);
  const auto setup_start = Clock::now();
  // Both trees get the same stored bytes, so they start identical and the floor appends to the
  // same files the writer does.
  if (!build_tree(root / "writer", securities, stored) || !build_tree(root / "floor", securities, stored)) {
    fmt::print(stderr, "cannot build the trees under {}\n", root.string());
    fs::remove_all(root);
    return 1;
  }
  fmt::print("{} files x {} days per tree, set up in {:.2f} s\n", kSequences * securities, days,
             std::chrono::duration<double>(Clock::now() - setup_start).count());

  std::vector<double> writer_s, floor_s;
  for (int r = 0; r < rounds; ++r) {
    // Each round appends a new day after the stored ones, with its own value. For example, with
    // 250 days, round 0 writes 20240101 + 250.
    const std::int32_t day = first_day + days + r;
    const float value = static_cast<float>(r) + 0.25f;
    // The floor and the writer alternate within each round, so a noisy moment affects both.
    floor_s.push_back(floor_pass(root / "floor", securities, record(day, value)));
    writer_s.push_back(writer_pass(root / "writer", securities, std::to_string(day), value));
    fmt::print("round {}: write_security_file {:.3f} s, floor {:.3f} s, ratio {:.2f}\n", r + 1, writer_s.back(),
               floor_s.back(), writer_s.back() / floor_s.back());
  }

  // Both trees must hold the same bytes, or the comparison means nothing.
  const auto sample = fs::path("signals_user_7411") / file_name(code_of(securities - 1));
  // Compares only the sizes of one file, the last security in the last directory. Expected: 8 ×
  // (days + rounds), for example 8 × 253 = 2024 bytes.
  const bool same = fs::file_size(root / "writer" / sample) == fs::file_size(root / "floor" / sample) &&
                    fs::file_size(root / "writer" / sample) == static_cast<std::uintmax_t>(8 * (days + rounds));
  std::vector<double> ratios;
  // Ratios are paired round by round before the sorts below; sorting first would divide figures
  // from different rounds.
  for (std::size_t r = 0; r < writer_s.size(); ++r) ratios.push_back(writer_s[r] / floor_s[r]);
  std::sort(writer_s.begin(), writer_s.end());
  std::sort(floor_s.begin(), floor_s.end());
  std::sort(ratios.begin(), ratios.end());
  // For an even count this takes the upper middle: 4 rounds give index 2.
  const double writer_median = writer_s[writer_s.size() / 2];
  const double floor_median = floor_s[floor_s.size() / 2];
  // Per-file figures divide by every file in one tree, 10 × 5500 = 55000 by default.
  fmt::print("median: write_security_file {:.3f} s ({:.1f} us/file), floor {:.3f} s ({:.1f} us/file)\n", writer_median,
             writer_median * 1e6 / (kSequences * securities), floor_median,
             floor_median * 1e6 / (kSequences * securities));
  fmt::print("ratio to floor (goal <= 2): min {:.2f}, median {:.2f}, max {:.2f}{}\n", ratios.front(),
             ratios[ratios.size() / 2], ratios.back(), same ? "" : " (TREES DIFFER)");
  fs::remove_all(root);
  // The figures are printed even when the trees differ, but the exit code is then 1.
  return same ? 0 : 1;
}
