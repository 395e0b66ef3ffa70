// The client's sync reply reader on replies of many small items against its floor: the same
// number of bytes as one string in one list row, read in the same run in alternating rounds. A
// reader whose cost is linear in the bytes whatever their shape keeps every ratio near one
// constant as the size grows tenfold; one that grows with the square of the items shows a ratio
// that grows with the size.
//
// Usage: bench_reply_reader [rounds per figure = 5] [sizes in KiB = 100,1000,10000] [only shapes whose
// name holds this text]

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/reply_reader.h"
#include "rounds.h"
#include "shaped_input.h"

namespace {

volatile std::size_t g_sink = 0;

using bench::items;

std::string list_reply(const std::string& rows) { return R"({"status":"ok","data":{"lhb":[)" + rows + R"(]},"msg":null})"; }
std::string tables_reply(const std::string& tables) {
  return R"({"status":"ok","data":{"sequences":{)" + tables + R"(}},"msg":null})";
}

// A table whose first row names `columns` columns, then empty rows up to `bytes`.
std::string wide_table_rows(std::size_t bytes) {
  std::string first = "{" + items(bytes / 2, [](std::size_t i) { return fmt::format(R"("c{}":0)", i); }) + "}";
  return R"("wide":[)" + first + "," + items(bytes / 2, [](std::size_t) { return "{}"; }) + "]";
}

struct Shape {
  std::string name;
  std::function<std::string(std::size_t)> body;  // a reply of about that many bytes
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"empty objects as list rows", [](std::size_t b) { return list_reply(items(b, [](std::size_t) { return "{}"; })); }},
      {"empty arrays as list elements",
       [](std::size_t b) { return list_reply(items(b, [](std::size_t) { return "[]"; })); }},
      {"rows of one known member",
       [](std::size_t b) { return list_reply(items(b, [](std::size_t i) { return fmt::format(R"({{"id":{}}})", i); })); }},
      {"members of one row",
       [](std::size_t b) {
         return list_reply("{" + items(b, [](std::size_t i) { return fmt::format(R"("m{}":0)", i); }) + "}");
       }},
      {"members of a table's first row",
       [](std::size_t b) {
         return tables_reply(R"("t":[{)" + items(b, [](std::size_t i) { return fmt::format(R"("m{}":0)", i); }) + "}]");
       }},
      {"numbers in an array cell",
       [](std::size_t b) {
         return list_reply(R"({"sname":[)" + items(b, [](std::size_t) { return "1.25"; }) + "]}");
       }},
      {"members of an object cell",
       [](std::size_t b) {
         return list_reply(R"({"sname":{)" + items(b, [](std::size_t i) { return fmt::format(R"("k{}":0)", i); }) + "}}");
       }},
      {"cells nested 120 deep",
       [](std::size_t b) {
         return list_reply(items(b, [](std::size_t) { return R"({"sname":)" + std::string(120, '[') + std::string(120, ']') + "}"; }));
       }},
      {"escapes in one string",
       [](std::size_t b) { return list_reply(R"({"sname":")" + items(b / 3, [](std::size_t) { return R"(\n)"; }) + R"("})"); }},
      {"signal rows",
       [](std::size_t b) {
         return tables_reply(R"("signals_user_7402":[)" + items(b, [](std::size_t i) {
                               return fmt::format(R"({{"security_code":"{:06d}","day":"2025-01-02","arg":1.5}})", i);
                             }) + "]");
       }},
      {"a wide first row, then empty rows", [](std::size_t b) { return tables_reply(wide_table_rows(b)); }},
      {"tables of one empty row",
       [](std::size_t b) { return tables_reply(items(b, [](std::size_t i) { return fmt::format(R"("t{}":[{{}}])", i); })); }},
      {"a wide table, then empty tables",
       [](std::size_t b) {
         const std::string wide =
             R"("wide":[{)" + items(b / 2, [](std::size_t i) { return fmt::format(R"("c{}":0)", i); }) + "}]";
         return tables_reply(wide + "," + items(b / 2, [](std::size_t i) { return fmt::format(R"("e{}":[])", i); }));
       }},
      {"many codes in a table, then empty tables",
       [](std::size_t b) {
         const std::string codes = R"("codes":[)" + items(b / 2, [](std::size_t i) {
                                     return fmt::format(R"({{"security_code":"{}","day":"{}"}})", i, i);
                                   }) + "]";
         return tables_reply(codes + "," + items(b / 2, [](std::size_t i) { return fmt::format(R"("e{}":[])", i); }));
       }},
  };
  return all;
}

// The floor: one list row whose one cell is a string of the same bytes.
std::string one_string(std::size_t bytes) {
  const std::string frame = list_reply(R"({"sname":""})");
  return list_reply(R"({"sname":")" + std::string(bytes > frame.size() ? bytes - frame.size() : 1, 'x') + R"("})");
}

void read_or_exit(const std::string& body) {
  auto reply = quillet::read_sync_response(body);
  if (!reply) {
    fmt::print(stderr, "a bench reply was refused: {}\n", reply.error());
    std::exit(1);
  }
  g_sink = g_sink + reply->status.size();
}

std::vector<std::size_t> sizes_from(const char* text) {
  std::vector<std::size_t> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::stoul(part) << 10);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bench::keep_freed_memory();
  const std::size_t rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<std::size_t> sizes = sizes_from(argc > 2 ? argv[2] : "100,1000,10000");
  const std::string only = argc > 3 ? argv[3] : "";
  fmt::print("sync reply reader: many small items against one string of the same bytes (floor)\n");
  for (const Shape& shape : shapes()) {
    if (shape.name.find(only) == std::string::npos) continue;
    fmt::print("  {}\n", shape.name);
    for (const std::size_t size : sizes) {
      const std::string body = shape.body(size);
      const std::string floor = one_string(body.size());
      const auto r = bench::interleaved(rounds, [&] { read_or_exit(body); }, [&] { read_or_exit(floor); });
      fmt::print("    {:>6} KiB: read {:9.3f} ms  floor {:8.3f} ms  ratio {}\n", body.size() >> 10,
                 r.subject_median() * 1e3, r.floor_median() * 1e3, r.ratios());
    }
  }
  return 0;
}
