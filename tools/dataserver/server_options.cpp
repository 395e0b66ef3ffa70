#include "server_options.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace dataserver {
namespace {

[[noreturn]] void usage(std::string_view problem) {
  auto& out = problem.empty() ? std::cout : std::cerr;
  if (!problem.empty()) out << "dataserver: " << problem << "\n";
  out << "usage: dataserver [--port N] [--tls-cert FILE --tls-key FILE] [--status CODE]\n"
         "                  [--body TEXT | --body-file FILE] [--delay-ms N] [--gzip]\n"
         "                  [--ip ADDRESS] [--queue-time HH:MM:SS] [--log FILE]\n"
         "                  [--sync-securities N] [--sync-days N] [--sync-end YYYY-MM-DD]\n"
         "                  [--sync-list-rows N]\n"
         "Listens on 127.0.0.1 only; --port 0 takes a free port. Prints 'listening on PORT'.\n";
  std::exit(problem.empty() ? 0 : 2);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    auto number = [&]() {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 0) usage(std::string(arg) + " needs a number");
      return static_cast<int>(n);
    };
    if (arg == "--help")
      usage("");
    else if (arg == "--port")
      o.port = number();
    else if (arg == "--tls-cert")
      o.tls_cert = value();
    else if (arg == "--tls-key")
      o.tls_key = value();
    else if (arg == "--status")
      o.status = number();
    else if (arg == "--body")
      o.body = value();
    else if (arg == "--body-file")
      o.body = read_whole(value());
    else if (arg == "--delay-ms")
      o.delay_ms = number();
    else if (arg == "--gzip")
      o.gzip = true;
    else if (arg == "--ip")
      o.ip = value();
    else if (arg == "--queue-time")
      o.queue_time = value();
    else if (arg == "--log")
      o.log_file = value();
    else if (arg == "--sync-securities")
      o.sync.securities = number();
    else if (arg == "--sync-days")
      o.sync.days = number();
    else if (arg == "--sync-list-rows")
      o.sync.list_rows_per_day = number();
    else if (arg == "--sync-end") {
      o.sync.end_date = value();
      const bool ok = o.sync.end_date.size() == 10 && o.sync.end_date[4] == '-' && o.sync.end_date[7] == '-';
      if (!ok) usage("--sync-end needs a date YYYY-MM-DD");
    } else
      usage("unknown argument " + std::string(arg));
  }
  if (o.tls_cert.empty() != o.tls_key.empty()) usage("--tls-cert and --tls-key go together");
  return o;
}

}  // namespace dataserver
