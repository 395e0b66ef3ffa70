/*
 * Turns the command line into Options, checking each option as it is read. usage ends the process:
 * on --help it prints the help to standard output and exits with 0, and on any bad argument it
 * reports the problem on standard error and exits with 2. A repeated option overwrites the earlier
 * one, except --sync-extra-security, which accumulates. --body and --body-file fill the same
 * field, so the last of them wins. The certificate and key are checked as a pair only after every
 * argument has been read.
 */
#include "server_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace dataserver {
namespace {

// An empty problem means help was asked for.
[[noreturn]] void usage(std::string_view problem) {
  auto& out = problem.empty() ? std::cout : std::cerr;
  if (!problem.empty()) {
    out << "dataserver: " << problem << "\n(dataserver --help lists the options)\n";
    std::exit(2);
  }
  out << "usage: dataserver [OPTION]...\n"
         "A loopback stand-in for the data server: GET /config and POST /sync_bulk. It listens on\n"
         "127.0.0.1 only and prints 'listening on PORT' once it accepts connections.\n"
         "\n"
         "  --port N               port to listen on, 0-65535 (default 58000; 0 takes a free port);\n"
         "                         a port in use is refused\n"
         "  --tls-cert FILE        serve HTTPS with this PEM certificate (needs --tls-key)\n"
         "  --tls-key FILE         the certificate's PEM private key\n"
         "  --log FILE             append one line per request: method and target\n"
         "\n"
         "Sample configuration (GET /config):\n"
         "  --queue-time TEXT      the reply's queue_time (default 09:25:00)\n"
         "  --ip ADDRESS           the reply's ip, a new server address for the updater\n"
         "\n"
         "Sample data (POST /sync_bulk), deterministic, everything newer than the posted dates:\n"
         "  --sync-securities N    securities with sequence values\n"
         "  --sync-days N          trading days of data, ending with --sync-end\n"
         "  --sync-end YYYY-MM-DD  the newest trading day held (default: at each request, the day the\n"
         "                         tray host's data check asks for a few minutes later, by its\n"
         "                         trading calendar and 18:05 rule)\n"
         "  --sync-list-rows N     list rows per trading day\n"
         "  --sync-extra-security TABLE=CODE\n"
         "                         one more security in sequence table TABLE (signals_user_7402 to\n"
         "                         signals_user_7411), with rows on the same days as the others; CODE\n"
         "                         is sent as given, even one that cannot name a file; repeatable\n"
         "\n"
         "Failure knobs, applied to every answer:\n"
         "  --status CODE          answer with this HTTP status, 100-599\n"
         "  --body TEXT            answer with this raw body\n"
         "  --body-file FILE       answer with this file's bytes as the body\n"
         "  --delay-ms N           wait N milliseconds before answering\n"
         "  --gzip                 send the body gzip-encoded\n"
         "\n"
         "  --help                 this text\n";
  std::exit(0);
}

bool is_valid_date(const std::string& d) {
  // The shape and the digits are checked before std::stoi runs, so stoi always receives digits and
  // cannot throw.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  const int year = std::stoi(d.substr(0, 4)), month = std::stoi(d.substr(5, 2)), day = std::stoi(d.substr(8, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gains a day under the Gregorian rule: 2024-02-29 and 2000-02-29 pass, while
  // 2100-02-29 fails because 2100 is divisible by 100 but not by 400.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened ends the program through usage with exit status 2; binary mode
  // keeps the bytes unchanged.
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
      // Advancing i here consumes the value, so the loop's next step does not read it as an
      // option.
      return argv[++i];
    };
    auto number = [&](long low = 0, long high = 1'000'000'000) {
      const std::string v = value();
      char* end = nullptr;
      errno = 0;
      // strtol parses base 10 into a long. end catches trailing characters such as "12x", and
      // errno catches overflow. The default range tops out at 1e9, so the cast to int never loses
      // digits. For example, "--port 70000" is refused with the message "--port needs a number
      // from 0 to 65535, not '70000'".
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || n < low || n > high)
        usage(fmt::format("{} needs a number from {} to {}, not '{}'", arg, low, high, v));
      return static_cast<int>(n);
    };
    if (arg == "--help")
      usage("");
    else if (arg == "--port")
      o.port = number(0, 65535);
    else if (arg == "--tls-cert")
      o.tls_cert = value();
    else if (arg == "--tls-key")
      o.tls_key = value();
    else if (arg == "--status")
      o.status = number(100, 599);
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
    else if (arg == "--sync-extra-security") {
      const std::string v = value();
      const auto eq = v.find('=');
      const auto& tables = sample_tables();
      // The text before the first '=' must be one of sample_tables(). The code is everything after
      // it and may be empty or contain '=': "signals_user_7402=a=b" gives the code "a=b".
      if (eq == std::string::npos || std::find(tables.begin(), tables.end(), v.substr(0, eq)) == tables.end())
        usage("--sync-extra-security needs TABLE=CODE with TABLE from signals_user_7402 to signals_user_7411, not '" +
              v + "'");
      o.sync.extra_securities.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--sync-end") {
      o.sync_end = value();
      // The value is stored first and checked afterwards; if the check fails, usage exits, so the
      // stored value is never used.
      if (!is_valid_date(*o.sync_end)) usage("--sync-end needs a calendar date YYYY-MM-DD, not '" + *o.sync_end + "'");
    } else
      usage("unknown argument " + std::string(arg));
  }
  // Giving exactly one of the two is refused, while giving both or neither is accepted.
  if (o.tls_cert.empty() != o.tls_key.empty()) usage("--tls-cert and --tls-key go together");
  return o;
}

}  // namespace dataserver
