// Loopback stand-in for the data server, for tests and the demo: GET /config with a sample
// configuration, POST /sync_bulk with sample rows newer than the client's dates up to the day the
// tray host asks for (or a pinned day), plus failure knobs (status, raw body, delay, gzip).
// Listens on 127.0.0.1 only.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "deflater.h"
#include "platform/clock.h"
#include "sample_config.h"
#include "server_options.h"

namespace {

class Handler {
 public:
  explicit Handler(dataserver::Options options) : options_(std::move(options)) {}

  // Applies the knobs to a normal answer and sends it.
  void respond(httplib::Response& res, int status, std::string body) {
    respond(res, status, std::make_shared<const std::string>(std::move(body)));
  }
  void respond(httplib::Response& res, int status, std::shared_ptr<const std::string> body) {
    if (options_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    if (options_.status) status = *options_.status;
    if (options_.body) body = std::make_shared<const std::string>(*options_.body);
    res.status = status;
    // With a charset parameter the server library leaves the body uncompressed; --gzip decides.
    if (options_.gzip) {
      res.set_header("Content-Encoding", "gzip");
      body = std::make_shared<const std::string>(testsupport::deflated(*body));
    }
    if (body->size() < (1u << 20)) {
      res.set_content(*body, "application/json; charset=utf-8");
      return;
    }
    // A first synchronisation's reply is large: served from the one buffer, not copied.
    res.set_content_provider(body->size(), "application/json; charset=utf-8",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, std::min<std::size_t>(length, 1u << 20));
                             });
  }

  void log(const httplib::Request& req) {
    if (options_.log_file.empty()) return;
    std::lock_guard lock(log_mutex_);
    std::ofstream out(options_.log_file, std::ios::app);
    out << req.method << ' ' << req.target << '\n';
  }

  const dataserver::Options& options() const { return options_; }

  // The sync reply for these dates, up to the newest day as of now: chosen at each request, so a
  // server that runs across 18:05 or midnight keeps up with the tray host. The last reply built is
  // kept, so a client that asks again with the same dates on the same day (a benchmark's rounds)
  // is not kept waiting for the server's own work.
  std::shared_ptr<const std::string> sync_reply(const dataserver::ClientDates& dates) {
    dataserver::SyncSample sample = options_.sync;
    sample.end_date = dataserver::newest_day(options_.sync_end, platform::system_clock().now_local());
    std::lock_guard lock(reply_mutex_);
    if (!cached_ || cached_end_ != sample.end_date || cached_dates_.lhb != dates.lhb ||
        cached_dates_.sequences != dates.sequences) {
      cached_.reset();
      cached_ = std::make_shared<const std::string>(dataserver::sync_reply(sample, dates));
      cached_dates_ = dates;
      cached_end_ = sample.end_date;
    }
    return cached_;
  }

 private:
  std::mutex reply_mutex_;
  std::shared_ptr<const std::string> cached_;
  dataserver::ClientDates cached_dates_;
  std::string cached_end_;
  dataserver::Options options_;
  std::mutex log_mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  const dataserver::Options options = dataserver::parse_options(argc, argv);
  std::unique_ptr<httplib::Server> server;
  if (!options.tls_cert.empty())
    server = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  else
    server = std::make_unique<httplib::Server>();
  if (!server->is_valid()) {
    std::cerr << "dataserver: cannot set up the server (certificate or key unusable)\n";
    return 1;
  }
  // The library's default also sets SO_REUSEPORT, which lets a second server share a busy port
  // and answer every other request: only SO_REUSEADDR here, so a port in use is refused.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto handler = std::make_shared<Handler>(options);

  server->Get("/config", [handler](const httplib::Request& req, httplib::Response& res) {
    handler->log(req);
    handler->respond(res, 200, dataserver::config_reply(handler->options(), req.get_param_value("machine_code")));
  });
  server->Post("/sync_bulk", [handler](const httplib::Request& req, httplib::Response& res) {
    handler->log(req);
    const auto dates = dataserver::read_sync_request(req.body);
    if (!dates) return handler->respond(res, 400, R"({"status":"error","msg":"bad request"})");
    handler->respond(res, 200, handler->sync_reply(*dates));
  });
  server->set_error_handler([handler](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404 && !res.has_header("Content-Type")) {
      handler->log(req);
      handler->respond(res, 404, R"({"status":"error","msg":"not found"})");
    }
  });

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "dataserver: cannot listen on 127.0.0.1:" << options.port
              << " (is another server using the port?)\n";
    return 1;
  }
  std::cout << "listening on " << port << std::endl;
  server->listen_after_bind();
  return 0;
}
