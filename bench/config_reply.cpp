// The updater's reading of a configuration reply whose skipped member holds many small values,
// against its floor: the same reply with those bytes as one string. At 10^4, 10^5 and 10^6 values
// the ratio stays the same when reading costs time linear in the reply's length, whatever its
// shape; it grows with the count when each value costs work in the size of its container.
//
// Usage: bench_config_reply [rounds per figure = 5]
#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "api_response.h"
#include "rounds.h"

namespace {

std::string reply_around(const std::string& value) { return R"({"status":"ok","extra":)" + value + "}"; }

void read_or_exit(const std::string& body) {
  if (!brenlow::read_api_response(body)) {
    fmt::print(stderr, "a reply of {} bytes was refused\n", body.size());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Shape {
    const char* what;
    std::string item;
    const char* open;
    const char* close;
  };
  const Shape shapes[] = {
      {"empty objects in an array", "{},", "[", "{}]"},
      {"members holding empty objects", R"("":{},)", "{", R"("":{}})"},
      {"empty arrays in an array", "[],", "[", "[]]"},
  };
  for (const Shape& shape : shapes) {
    fmt::print("configuration reply, {} against one string of the same length\n", shape.what);
    for (const std::size_t n : {10'000u, 100'000u, 1'000'000u}) {
      std::string many = shape.open;
      for (std::size_t i = 0; i < n; ++i) many += shape.item;
      many += shape.close;
      const std::string small_values = reply_around(many);
      const std::string one_string = reply_around('"' + std::string(many.size() - 2, 'x') + '"');
      const auto r = bench::interleaved(runs, [&] { read_or_exit(small_values); }, [&] { read_or_exit(one_string); });
      fmt::print("  {:>8} values ({:>8} bytes): {:9.2f} ms  floor {:8.2f} ms  ratio {}\n", n, small_values.size(),
                 r.subject_median() * 1e3, r.floor_median() * 1e3, r.ratios());
    }
  }
}
