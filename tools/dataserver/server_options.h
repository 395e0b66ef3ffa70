// Command-line options of the loopback data server.
#pragma once
#include <optional>
#include <string>

#include "sample_sync.h"

namespace dataserver {

struct Options {
  int port = 58000;               // 0: any free port
  std::string tls_cert, tls_key;  // both set: serve HTTPS
  // Failure knobs, applied to every endpoint.
  std::optional<int> status;        // answer with this status code
  std::optional<std::string> body;  // answer with this raw body
  int delay_ms = 0;                 // wait before answering
  bool gzip = false;                // send the body gzip-encoded
  // Sample configuration.
  std::optional<std::string> ip;  // the reply's `ip`
  std::string queue_time = "09:25:00";
  std::string log_file;  // one line per request: method, target
  // Sample data of /sync_bulk. Its newest day is sync_end when given, else chosen at each request
  // (newest_day).
  SyncSample sync;
  std::optional<std::string> sync_end;
};

// Parses argv; on a bad argument prints usage and exits with code 2.
Options parse_options(int argc, char** argv);

}  // namespace dataserver
