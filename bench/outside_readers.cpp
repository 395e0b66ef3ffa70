// Readers of outside input on many small items against their floor, measured in the same run in
// alternating rounds: the same bytes as one large item (the page bridge's command messages, the
// sample server's sync requests), the library's search for a one-byte needle over the same text
// (masking an address that almost matches everywhere), or decoding the same title (crafted window
// titles). A reader linear in its input keeps each ratio near one constant as the size grows
// tenfold; one that costs the square of the items shows a ratio that grows with the size. The
// sample server's reading is also measured for its peak memory, in a child process of its own,
// against the same request holding one string.
//
// Usage: bench_outside_readers [rounds per figure = 5] [largest size in KiB = 10000]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app_core.h"
#include "fake_gui_backend.h"
#include "overlay/title_rules.h"
#include "platform/text.h"
#include "rounds.h"
#include "shaped_input.h"
#include "sample_sync.h"

namespace {

volatile std::size_t g_sink = 0;

using bench::items;

std::string empty_objects(std::size_t b) { return "[" + items(b, [](std::size_t) { return "{}"; }) + "]"; }
std::string members(std::size_t b) {
  return "{" + items(b, [](std::size_t i) { return fmt::format(R"("k{}":0)", i); }) + "}";
}
std::string nested_arrays(std::size_t b) {
  return "[" + items(b, [](std::size_t) { return std::string(100, '[') + std::string(100, ']'); }) + "]";
}
std::string one_string(std::size_t b) { return '"' + std::string(b, 'x') + '"'; }

struct Shape {
  std::string_view name;
  std::string (*value)(std::size_t bytes);
};
constexpr Shape kShapes[] = {{"empty objects", empty_objects}, {"members", members}, {"arrays nested 100 deep", nested_arrays}};

std::string ratio_line(const bench::Rounds& r) {
  return fmt::format("read {:9.3f} ms  floor {:8.3f} ms  ratio {}", r.subject_median() * 1e3, r.floor_median() * 1e3,
                     r.ratios());
}

void page_messages(std::size_t rounds, const std::vector<std::size_t>& sizes) {
  fmt::print("page bridge command messages: args of many small values against one string\n");
  testsupport::FakeGuiBackend backend;
  const auto core = std::make_shared<platform::gui::AppCore>(platform::gui::AppOptions{}, backend);
  const auto send = [&](const std::string& message) {
    core->on_page_message("main", true, message, [](std::string reply) { g_sink = g_sink + reply.size(); });
  };
  const auto message = [](const std::string& args) { return R"({"cmd":"x","args":{"a":)" + args + "}}"; };
  for (const Shape& shape : kShapes) {
    fmt::print("  {}\n", shape.name);
    for (const std::size_t size : sizes) {
      const std::string many = message(shape.value(size)), one = message(one_string(size));
      const auto r = bench::interleaved(rounds, [&] { send(many); }, [&] { send(one); });
      fmt::print("    {:>6} KiB: {}\n", many.size() >> 10, ratio_line(r));
    }
  }
}

// Time and peak resident size of reading `body`, in a child that builds the body itself, so that
// its peak is its own.
struct ChildFigures {
  double seconds = 0;
  long peak_kib = 0;
};
ChildFigures read_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = body();
    const auto r = bench::interleaved(1, [&] { g_sink = g_sink + dataserver::read_sync_request(text).has_value(); }, [] {});
    const double seconds = r.subject_median();
    (void)!::write(fds[1], &seconds, sizeof seconds);
    ::_exit(0);
  }
  ChildFigures out;
  (void)!::read(fds[0], &out.seconds, sizeof out.seconds);
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  out.peak_kib = usage.ru_maxrss;
  return out;
}

std::string sync_request(const std::string& value) { return R"({"machine_code":"m","resources":{"x":)" + value + "}}"; }

// Before anything else, while this process is small: a child's peak counts what it shares with
// its parent at the fork.
void sync_request_memory(const std::vector<std::size_t>& sizes) {
  fmt::print("sample server's sync requests: peak resident size of a reading, in a child of its own\n");
  for (const Shape& shape : kShapes) {
    fmt::print("  {}\n", shape.name);
    for (const std::size_t size : sizes) {
      const ChildFigures reading = read_in_child([&] { return sync_request(shape.value(size)); });
      const ChildFigures floor = read_in_child([&] { return sync_request(one_string(size)); });
      fmt::print("    {:>6} KiB: peak {:7} KiB  floor {:7} KiB  ratio {:.2f}\n", size >> 10, reading.peak_kib,
                 floor.peak_kib, double(reading.peak_kib) / double(floor.peak_kib));
    }
  }
}

void sync_requests(std::size_t rounds, const std::vector<std::size_t>& sizes) {
  fmt::print("sample server's sync requests: a member of many small values against one string\n");
  for (const Shape& shape : kShapes) {
    fmt::print("  {}\n", shape.name);
    for (const std::size_t size : sizes) {
      const std::string many = sync_request(shape.value(size)), one = sync_request(one_string(size));
      const auto r = bench::interleaved(
          rounds, [&] { g_sink = g_sink + dataserver::read_sync_request(many).has_value(); },
          [&] { g_sink = g_sink + dataserver::read_sync_request(one).has_value(); });
      fmt::print("    {:>6} KiB: {}\n", many.size() >> 10, ratio_line(r));
    }
  }
}

void address_masking(std::size_t rounds, const std::vector<std::size_t>& sizes) {
  fmt::print("masking an address that almost matches everywhere (a^(n/16-1)b in a^n)\n");
  for (const std::size_t size : sizes) {
    const std::string text(size, 'a');
    const std::string address = std::string(size / 16 - 1, 'a') + "b";
    const auto r = bench::interleaved(
        rounds, [&] { g_sink = g_sink + platform::replace_all(text, address, "[server_address]").size(); },
        [&] { g_sink = g_sink + std::string_view(text).find('b'); });
    fmt::print("    {:>6} KiB: mask {:9.3f} ms  floor {:8.3f} ms  ratio {}\n", size >> 10, r.subject_median() * 1e3,
               r.floor_median() * 1e3, r.ratios());
  }
}

void window_titles(std::size_t rounds) {
  fmt::print("chart and dialog titles crafted to make a backtracking search retry the most\n");
  struct Title {
    std::string_view name;
    std::string (*text)(std::size_t units);
    bool dialog;
  };
  const Title titles[] = {
      {"\"[分时 -\", blanks, no bracket", [](std::size_t n) { return "[分时 -" + std::string(n - 5, ' '); }, false},
      {"\"分时\", blanks, LF, \"甲 分时\"", [](std::size_t n) { return "分时" + std::string(n - 7, ' ') + "\n甲 分时"; },
       false},
      {"\"(\" repeated (the dialog's code)", [](std::size_t n) { return std::string(n, '('); }, true},
  };
  for (const Title& title : titles) {
    fmt::print("  {}\n", title.name);
    for (const std::size_t units : {64u, 128u, 256u, 511u}) {
      const std::string text = title.text(units);
      const std::size_t repeat = 2000;
      const auto r = bench::interleaved(
                         rounds,
                         [&] {
                           for (std::size_t i = 0; i < repeat; ++i)
                             g_sink = g_sink + (title.dialog ? ostrel::dialog_security_code(text).has_value()
                                                             : ostrel::parse_chart_title(text).has_value());
                         },
                         [&] {
                           for (std::size_t i = 0; i < repeat; ++i) g_sink = g_sink + platform::utf8_lossy(text).size();
                         })
                         .per_call(double(repeat), double(repeat));
      fmt::print("    {:>4} units: read {:9.3f} us  floor {:8.3f} us  ratio {}\n", units, r.subject_median() * 1e6,
                 r.floor_median() * 1e6, r.ratios());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t largest = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000) * std::size_t{1024};
  std::vector<std::size_t> sizes;
  for (std::size_t size = largest; size >= 100 * 1024 && sizes.size() < 3; size /= 10) sizes.insert(sizes.begin(), size);
  sync_request_memory(sizes);
  // Only after the peak-memory figures: their children, forked from here, would keep it too.
  bench::keep_freed_memory();
  page_messages(rounds, sizes);
  sync_requests(rounds, sizes);
  address_masking(rounds, sizes);
  window_titles(rounds);
  return 0;
}
