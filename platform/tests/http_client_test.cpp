/*
 * Exercises http_request against loopback servers that send fixed raw replies. It checks the bytes
 * sent, how bodies are read, counted and decoded, how failures are sorted by stage, and how a
 * streaming sink steers the exchange. RawHttpServer records each request and replies with a given
 * text, optionally followed by endless filler, a reset or a connection held open. EagerServer
 * answers before reading anything. The fixture clears proxy variables for each test, so only
 * ScopedEnv inside a test sets them. Memory tests run in a forked child whose address space is
 * capped.
 */
#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "deflater.h"
#include "raw_http_server.h"
#include "test_support.h"

namespace platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RawHttpServer;
using testsupport::ScopedEnv;
using namespace std::chrono_literals;

// No proxy from the developer's environment may get in the way of loopback tests.
class HttpClient : public ::testing::Test {
 protected:
  // Holds the cleared proxy environment for the whole lifetime of each test.
  testsupport::ScopedEnvOverrides no_proxies{testsupport::without_proxies()};
};

TEST_F(HttpClient, SendsHeadersInOrderAndAppendsTheQuery) {
  // reply_with builds a complete reply from a status line and a body. The content type check below
  // shows that it labels the body as application/json by default.
  RawHttpServer server(RawHttpServer::reply_with("200 OK", "{}"));
  HttpRequest request;
  request.url = server.url() + "/config?k=v";
  // query is appended to the URL's own query with an ampersand, keeping its plus signs and percent
  // escapes exactly as given.
  request.query = "a=1&b=x+y%3A";
  request.headers = {{"User-Agent", "python-requests/2.28.1"},
                     {"Accept-Encoding", "gzip, deflate"},
                     {"Accept", "*/*"},
                     {"Connection", "keep-alive"}};
  auto response = http_request(request);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->content_type, "application/json");
  EXPECT_EQ(response->body, "{}");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  // Host comes first, carrying the loopback address and the server's port, and the given headers
  // follow in the order given.
  EXPECT_THAT(raw, StartsWith("GET /config?k=v&a=1&b=x+y%3A HTTP/1.1\r\nHost: 127.0.0.1:"));
  EXPECT_THAT(raw, HasSubstr("\r\nUser-Agent: python-requests/2.28.1\r\nAccept-Encoding: gzip, deflate\r\n"
                             "Accept: */*\r\nConnection: keep-alive\r\n\r\n"));
}

TEST_F(HttpClient, PostsTheBodyWithoutUserAgentOrEncoding) {
  RawHttpServer server(RawHttpServer::reply_with("200 OK", "ok"));
  // The 100000-byte body is large enough to check Content-Length and that the whole body follows
  // the head.
  HttpRequest request{.method = "POST", .url = server.url() + "/sync_bulk"};
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(100000, 'x');
  ASSERT_TRUE(http_request(request));
  const std::string raw = server.requests().at(0);
  EXPECT_THAT(raw, StartsWith("POST /sync_bulk HTTP/1.1\r\n"));
  EXPECT_THAT(raw, HasSubstr("Content-Length: 100000\r\n"));
  EXPECT_THAT(raw, HasSubstr("Accept: */*\r\n"));
  // No User-Agent, Accept-Encoding or Expect header is added, so the body goes out straight after
  // the head.
  EXPECT_THAT(raw, ::testing::Not(HasSubstr("User-Agent")));
  EXPECT_THAT(raw, ::testing::Not(HasSubstr("Accept-Encoding")));
  EXPECT_THAT(raw, ::testing::Not(HasSubstr("Expect")));
  EXPECT_EQ(raw.substr(raw.size() - 100000), request.body);
}

TEST_F(HttpClient, DecodesGzipOnlyWhenAsked) {
  // Needs the gzip command. Its output is served unchanged with a matching Content-Length.
  auto gz = testsupport::run_command({"gzip", "-c"}, {.input = "{\"status\":\"ok\"}"});
  ASSERT_EQ(gz.exit_code, 0);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.out.size()) +
                      "\r\nConnection: close\r\n\r\n" + gz.out;
  RawHttpServer server(reply);
  HttpRequest request{.url = server.url() + "/"};
  auto raw = http_request(request);
  ASSERT_TRUE(raw);
  // Without decode_content the body is the compressed bytes as received.
  EXPECT_EQ(raw->body, gz.out);
  request.decode_content = true;
  auto decoded = http_request(request);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->body, "{\"status\":\"ok\"}");
  // The size received is the body's as sent, decoded or not.
  EXPECT_EQ(raw->received, gz.out.size());
  EXPECT_EQ(decoded->received, gz.out.size());
}

// The size received is the body's after the chunked framing: the bytes the server sent as body.
TEST_F(HttpClient, CountsTheBodyAsSentWithoutItsChunkFraming) {
  // Chunk sizes are hexadecimal: 5 plus 6 gives the 11 body bytes expected in received. A 500
  // status is still a successful exchange.
  RawHttpServer server(
      "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  auto response = http_request({.url = server.url() + "/"});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, "hello world");
  EXPECT_EQ(response->received, 11u);
}

// Runs a Python zlib expression over the text fed on standard input. It returns empty when python3
// fails, and the ASSERT on gzip catches that.
std::string compressed(const std::string& program, const std::string& text) {
  auto run = testsupport::run_command({"python3", "-c", "import sys, zlib; sys.stdout.buffer.write(" + program + ")"},
                                      {.input = text});
  return run.exit_code == 0 ? run.out : "";
}

TEST_F(HttpClient, DecodesOnlyGzipAndDeflateAndKeepsOtherCodingsAsReceived) {
  const std::string text = R"({"status":"ok"})";
  // wbits 31 gives gzip framing, the default gives zlib framing, and -15 gives raw deflate with no
  // header.
  const std::string gzip = compressed("zlib.compress(sys.stdin.buffer.read(), wbits=31)", text);
  const std::string zlib = compressed("zlib.compress(sys.stdin.buffer.read())", text);
  const std::string raw_deflate = compressed("zlib.compress(sys.stdin.buffer.read(), wbits=-15)", text);
  ASSERT_FALSE(gzip.empty());
  // A body that arrives in many pieces, decoded as they come.
  std::string big;
  std::mt19937 random(7);
  while (big.size() < 300000) big += std::to_string(random());
  const std::string big_gzip = testsupport::deflated(big, 31);
  const std::string big_raw_deflate = testsupport::deflated(big, -15);
  ASSERT_GT(big_gzip.size(), 100000u);
  struct Case {
    std::string coding;
    std::string body;
    std::string expected;
  };
  // Coding names match without regard to case, and deflate accepts both zlib and raw streams.
  // x-gzip, br, a list such as "gzip, identity" and unknown codings all leave the body as
  // received.
  const Case cases[] = {
      {"gzip", gzip, text},
      {"GZip", gzip, text},
      {"deflate", zlib, text},
      {"deflate", raw_deflate, text},
      {"br", gzip, gzip},
      {"utf-8", text, text},
      {"x-gzip", gzip, gzip},
      {"gzip, identity", gzip, gzip},
      {"zstd", "\x28\xB5\x2F\xFD garbage", "\x28\xB5\x2F\xFD garbage"},
      {"gzip", big_gzip, big},
      {"deflate", big_raw_deflate, big},
  };
  for (const Case& c : cases) {
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Encoding: " + c.coding + "\r\nContent-Length: " +
                         std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
    auto response = http_request({.url = server.url() + "/", .decode_content = true});
    ASSERT_TRUE(response) << c.coding << ": " << response.error().text();
    EXPECT_EQ(response->body, c.expected) << c.coding;
  }

  // Corrupt from the start, or whole as sent but without the stream's end.
  const std::string cut_gzip = big_gzip.substr(0, big_gzip.size() / 2);
  for (const std::string& body : {std::string("not gzip!"), cut_gzip}) {
    RawHttpServer corrupt("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    auto failed = http_request({.url = corrupt.url() + "/", .decode_content = true});
    ASSERT_FALSE(failed);
    // A decode failure comes after the head, so it is reported at the reading_body stage.
    EXPECT_EQ(failed.error().stage, HttpStage::reading_body);
    EXPECT_EQ(failed.error().detail, "error decoding response body");
  }
}

// Answers its first connection with plain text at once, before reading anything.
class EagerServer {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, then reads that port back with
  // getsockname. A bind or listen failure throws.
  explicit EagerServer(std::string text) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen on loopback");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Accepts one connection, writes the text at once, shuts down its sending side, then reads and
    // discards data until the client closes.
    thread_ = std::thread([this, text = std::move(text)] {
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      (void)!::write(conn, text.data(), text.size());
      ::shutdown(conn, SHUT_WR);
      char sink[4096];
      while (::read(conn, sink, sizeof sink) > 0) {
      }
      ::close(conn);
    });
  }
  // Shutting down the listener wakes a thread still blocked in accept, so join returns even when
  // no client ever connected.
  ~EagerServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClient, FailureTextsAreOurOwnAndNameNoHostOrPort) {
  int closed_port;
  { closed_port = RawHttpServer(std::nullopt).port(); }
  // nullopt gives a server that never replies, so the request can only time out.
  RawHttpServer silent(std::nullopt);
  // Plain HTTP is served to an https address, so the TLS handshake fails.
  EagerServer plain(RawHttpServer::reply_with("200 OK", "not TLS"));
  RawHttpServer nothing("");
  RawHttpServer reset("", RawHttpServer::After::reset);
  RawHttpServer status_line_only("HTTP/1.1 200 OK\r\n");
  RawHttpServer head_cut("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
  RawHttpServer status_line_cut("HTTP/1.1 20");
  RawHttpServer one_byte("H");
  RawHttpServer cut_after_length("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n");
  RawHttpServer cut_after_chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n");
  // After the status line the server repeats the filler header forever, so the head never ends.
  RawHttpServer endless_head("HTTP/1.1 200 OK\r\n", RawHttpServer::After::endless, "X-Filler: 0123456789abcdef\r\n");
  // 80 << 10 is 81920, and a header line that long is refused even though the head does end.
  RawHttpServer long_line("HTTP/1.1 200 OK\r\nX-Long: " + std::string(80 << 10, 'a') + "\r\n\r\n");
  RawHttpServer endless_line("HTTP/1.1 200 OK\r\nX-Long: ", RawHttpServer::After::endless, "a");
  RawHttpServer not_http("SSH-2.0-OpenSSH_9.2\r\n\r\n");
  struct Case {
    std::string url;
    std::string detail;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/config", "connection refused"},
      {"http://no-such-host.invalid/config", "the server's name could not be resolved"},
      {silent.url() + "/config", "operation timed out"},
      {"https://127.0.0.1:" + std::to_string(plain.port()) + "/config", "TLS handshake failed"},
      {nothing.url() + "/config", "the server closed the connection without a reply"},
      {reset.url() + "/config", "connection reset"},
      {status_line_only.url() + "/config", "the reply head was cut short"},
      {head_cut.url() + "/config", "the reply head was cut short"},
      {status_line_cut.url() + "/config", "the reply head was cut short"},
      {one_byte.url() + "/config", "the reply head was cut short"},
      {cut_after_length.url() + "/config", "the reply head was cut short"},
      {cut_after_chunked.url() + "/config", "the reply head was cut short"},
      {endless_head.url() + "/config", "the reply head was too long"},
      {long_line.url() + "/config", "the reply head was too long"},
      {endless_line.url() + "/config", "the reply head was too long"},
      {not_http.url() + "/config", "the reply is not HTTP"},
  };
  for (const Case& c : cases) {
    // The 500 ms timeout keeps the silent case short. text() puts the URL first and the detail
    // after it.
    auto r = http_request({.url = c.url, .timeout = 500ms});
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().stage, HttpStage::before_head) << c.url;
    EXPECT_EQ(r.error().detail, c.detail) << c.url;
    EXPECT_EQ(r.error().text(), "error sending request for url (" + c.url + "): " + c.detail);
  }
  // A streamed exchange fails alike on a reply that is no reply, and its sink hears of none.
  for (const RawHttpServer* server : {&status_line_only, &head_cut, &cut_after_length, &endless_head, &not_http}) {
    bool told = false;
    auto streamed = http_request({.url = server->url() + "/config", .timeout = 500ms}, HttpBodySink{.head = [&](int) {
                                                                                         told = true;
                                                                                         return true;
                                                                                       }});
    ASSERT_FALSE(streamed) << server->url();
    EXPECT_EQ(streamed.error().stage, HttpStage::before_head) << server->url();
    EXPECT_FALSE(told) << server->url();
  }
}

// Runs `body` in a child process whose address space may grow by `headroom` bytes only; returns
// the child's exit code, -1 when a signal ended it.
template <class Body>
int with_memory_headroom(std::size_t headroom, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::size_t pages = 0;
    // The first field of /proc/self/statm is the process's current size in pages. The limit is
    // that size in bytes plus headroom, used as both the soft and the hard limit.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit rl{limit, limit};
    // Exit code 90 tells the parent that the limit could not be set.
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HttpClient, ALyingOrHugeContentLengthIsABodyFailureNotACrash) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process where an allocation fails instead of throwing";
#endif
  // 192 << 20 is 201326592 bytes, or 192 MiB, of headroom.
  constexpr std::size_t kHeadroom = std::size_t{192} << 20;
  // Content-Length claims 4294967296 bytes, but only a short body follows. The child returns 0
  // only if the request fails while reading the body with status 200.
  RawHttpServer lying("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n{\"status\":\"ok\"}");
  const int lie = with_memory_headroom(kHeadroom, [&] {
    auto r = http_request({.url = lying.url() + "/"});
    return !r && r.error().stage == HttpStage::reading_body && r.error().status == 200 ? 0 : 1;
  });
  EXPECT_EQ(lie, 0);

  // A body that truly does not fit ends the exchange as a body failure.
  const std::string big(std::size_t{256} << 20, 'x');
  RawHttpServer huge(RawHttpServer::reply_with("200 OK", big, "text/plain"));
  const int too_big = with_memory_headroom(kHeadroom, [&] {
    auto r = http_request({.url = huge.url() + "/", .timeout = 20000ms});
    return !r && r.error().stage == HttpStage::reading_body && r.error().detail == "the body does not fit in memory"
               ? 0
               : 1;
  });
  EXPECT_EQ(too_big, 0);
}

// The bound is checked as the body arrives: a body without end fails at it, as received and as
// decoded, in a plain and in a streamed exchange; a body of exactly the bound is whole.
TEST_F(HttpClient, ABodyPastItsBoundEndsTheTransferAsItArrives) {
  constexpr std::size_t kBound = std::size_t{1} << 20;
  const std::string bound_text = std::to_string(kBound);
  // Content-Length claims 4294967295 bytes and the data never ends. A max_body of 1 MiB stops the
  // read long before either end.
  RawHttpServer endless("HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", RawHttpServer::After::endless);
  auto plain = http_request({.url = endless.url() + "/", .timeout = 60s, .max_body = kBound});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().stage, HttpStage::reading_body);
  EXPECT_EQ(plain.error().status, 200);
  EXPECT_EQ(plain.error().detail, "the body is larger than " + bound_text + " bytes");

  std::size_t streamed_bytes = 0;
  auto streamed = http_request({.url = endless.url() + "/", .timeout = 60s, .max_body = kBound},
                               HttpBodySink{.piece = [&](std::string_view piece) {
                                 streamed_bytes += piece.size();
                                 return true;
                               }});
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().detail, "the body is larger than " + bound_text + " bytes");
  // The sink never receives more than the bound before the failure.
  EXPECT_LE(streamed_bytes, kBound);

  // A body of exactly 1048576 bytes is accepted, so a body equal to the bound is allowed.
  RawHttpServer exact(RawHttpServer::reply_with("200 OK", std::string(kBound, 'x')));
  auto whole = http_request({.url = exact.url() + "/", .max_body = kBound});
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->body.size(), kBound);

  // 8 MiB of zero bytes in a few kilobytes, and a body that inflates to the bound exactly.
  const std::string zeros(8 * kBound, '\0');
  // 8 MiB of zeros compresses to a few kilobytes yet inflates to eight times the bound. The bound
  // applies to the decoded bytes as well, with its own message.
  const std::string bomb = testsupport::deflated(zeros, 31);
  const std::string fits = testsupport::deflated(std::string_view(zeros).substr(0, kBound), 31);
  const std::string raw_bomb = testsupport::deflated(zeros, -15);
  struct Case {
    std::string coding, body;
    bool whole;
  };
  const Case cases[] = {{"gzip", bomb, false}, {"deflate", raw_bomb, false}, {"gzip", fits, true}};
  for (const Case& c : cases) {
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Encoding: " + c.coding + "\r\nContent-Length: " +
                         std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
    auto r = http_request({.url = server.url() + "/", .decode_content = true, .max_body = kBound});
    if (c.whole) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->body, std::string(kBound, '\0'));
      continue;
    }
    ASSERT_FALSE(r) << c.coding;
    EXPECT_EQ(r.error().stage, HttpStage::reading_body);
    EXPECT_EQ(r.error().detail, "the decoded body is larger than " + bound_text + " bytes") << c.coding;
  }
}

// A body that cannot be decoded ends the transfer at its first bad piece, bound or none.
TEST_F(HttpClient, AnUndecodableBodyEndsTheTransferAsItArrives) {
  // The length claims almost 4 GiB and the server keeps sending. With no max_body, only the bad
  // gzip bytes at the start can end the transfer.
  RawHttpServer endless("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4294967295\r\n\r\nnot gzip",
                        RawHttpServer::After::endless);
  auto r = http_request({.url = endless.url() + "/", .timeout = 60s, .decode_content = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::reading_body);
  EXPECT_EQ(r.error().detail, "error decoding response body");
}

TEST_F(HttpClient, ReportsStatusAndReasonOutsideTwoHundred) {
  // The reason comes from the code's registered phrase, not from the "Whatever" the server sent.
  RawHttpServer server(RawHttpServer::reply_with("404 Whatever", "", ""));
  auto response = http_request({.url = server.url() + "/config"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(response->body, "");
}

TEST_F(HttpClient, StreamsTheBodyToASink) {
  RawHttpServer server(RawHttpServer::reply_with("200 OK", std::string(100000, 'x') + "end"));
  std::vector<int> heads;
  std::string body;
  int pieces = 0;
  // With a sink, head receives the status once and piece receives the body as it arrives, while
  // the returned response keeps an empty body. The 100003-byte body must come in more than one
  // piece.
  auto response = http_request({.url = server.url() + "/x"}, HttpBodySink{
                                                                 .head =
                                                                     [&](int status) {
                                                                       heads.push_back(status);
                                                                       return true;
                                                                     },
                                                                 .piece =
                                                                     [&](std::string_view piece) {
                                                                       body += piece;
                                                                       ++pieces;
                                                                       return true;
                                                                     },
                                                             });
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(heads, std::vector<int>{200});
  EXPECT_EQ(body, std::string(100000, 'x') + "end");
  EXPECT_GT(pieces, 1);
}

// A sink that wants no more ends the exchange at once, as a success with the reply's status,
// even while the server holds the rest of the body back.
TEST_F(HttpClient, ASinkEndsTheExchange) {
  // The connection stays open after only 4 of the 100 announced bytes. Because head returns false
  // for 503, the exchange ends at once as a success, no piece is delivered, and the 20 s timeout
  // is never reached.
  RawHttpServer stalled("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\npart", RawHttpServer::After::hold_open);
  std::string seen;
  auto refused = http_request({.url = stalled.url() + "/x", .timeout = 20s},
                              HttpBodySink{.head = [](int status) { return status == 200; },
                                           .piece =
                                               [&](std::string_view piece) {
                                                 seen += piece;
                                                 return true;
                                               }});
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(seen, "");

  RawHttpServer partial("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nenough", RawHttpServer::After::hold_open);
  // piece returning false after the first piece ends the exchange too, and seen holds only what
  // had arrived.
  auto stopped =
      http_request({.url = partial.url() + "/x", .timeout = 20s}, HttpBodySink{.piece = [&](std::string_view piece) {
                     seen += piece;
                     return false;
                   }});
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(seen, "enough");

  // The plain call still reads the body.
  RawHttpServer not_found(RawHttpServer::reply_with("404 Not Found", "why"));
  auto whole = http_request({.url = not_found.url() + "/x"});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "why");
}

TEST_F(HttpClient, ReasonPhrasesOfRegisteredCodes) {
  struct Case {
    int status;
    std::string reason;
  };
  // 599 has no registered phrase and gives the empty string.
  const Case cases[] = {{102, "Processing"},       {103, "Early Hints"}, {207, "Multi-Status"},
                        {208, "Already Reported"}, {226, "IM Used"},     {305, "Use Proxy"},
                        {404, "Not Found"},        {425, "Too Early"},   {599, ""}};
  for (const auto& c : cases) EXPECT_EQ(http_reason_phrase(c.status), c.reason) << c.status;
}

TEST_F(HttpClient, ClassifiesFailuresByStage) {
  // The empty string, text with no scheme, ftp and file schemes, and a host and port without a
  // scheme are all invalid_url.
  for (const char* bad : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1:58000/config"}) {
    auto r = http_request({.url = bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().stage, HttpStage::invalid_url) << bad;
  }

  int closed_port;
  { closed_port = RawHttpServer(std::nullopt).port(); }
  auto refused = http_request({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/config"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpStage::before_head);
  EXPECT_THAT(refused.error().text(), HasSubstr("http://127.0.0.1:" + std::to_string(closed_port) + "/config"));

  RawHttpServer silent(std::nullopt);
  auto timed_out = http_request({.url = silent.url() + "/x", .timeout = 300ms});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().stage, HttpStage::before_head);

  // A redirect to an address the client cannot use is a bad address, not a bad reply.
  RawHttpServer to_ftp("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
  auto redirected = http_request({.url = to_ftp.url() + "/x"});
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().stage, HttpStage::invalid_url);

  // The head promises 100 bytes but the body ends early. The failure is at reading_body and still
  // carries the 200 status.
  RawHttpServer short_body("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
  auto cut = http_request({.url = short_body.url() + "/x"});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().stage, HttpStage::reading_body);
  EXPECT_EQ(cut.error().status, 200);
}

TEST_F(HttpClient, UsesProxiesFromEitherSpellingAndHonoursNoProxy) {
  RawHttpServer proxy(RawHttpServer::reply_with("200 OK", "via proxy"));
  // Each variable alone sends the request to the proxy, which receives the absolute URL in the
  // request line. data.invalid cannot resolve, so only the proxy can have answered.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    ScopedEnv use{name, proxy.url()};
    auto response = http_request({.url = "http://data.invalid:58000/config"});
    ASSERT_TRUE(response) << name << ": " << response.error().text();
    EXPECT_EQ(response->body, "via proxy");
    EXPECT_THAT(proxy.requests().back(), StartsWith("GET http://data.invalid:58000/config HTTP/1.1\r\n")) << name;
  }
  RawHttpServer direct(RawHttpServer::reply_with("200 OK", "direct"));
  ScopedEnv use{"HTTP_PROXY", proxy.url()}, skip{"NO_PROXY", "127.0.0.1"};
  auto response = http_request({.url = direct.url() + "/config"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "direct");
}

}  // namespace
}  // namespace platform
