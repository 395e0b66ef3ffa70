/*
 * End-to-end tests that run the updater program in a scratch installation against a local test
 * server and check what it leaves behind: the files under resources, its stdout, the server's
 * request log and error_log.txt. Each test builds an Installation, then either starts the test
 * server with arguments or points the stored address at a RawHttpServer with a canned reply, runs
 * the updater (sometimes with environment changes or run options), and inspects the results. Every
 * failure case still expects exit code 0. The log then holds one entry with a fixed prefix and the
 * server written as [server_address], and files already present stay untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "installation.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "raw_http_server.h"
#include "server_address.h"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Pulls the machine code out of the updater's stdout: two runs of 16 lowercase hex digits joined
// by an underscore, on a line of its own. It returns an empty string when no such line exists,
// which the callers' assertions turn into a failure.
std::string machine_code_of(const testsupport::CommandResult& run) {
  std::smatch m;
  static const std::regex line("machine_code ([0-9a-f]{16}_[0-9a-f]{16})\n");
  return std::regex_search(run.out, m, line) ? m[1].str() : "";
}

// Request lines the test server wrote under the installation root; the second run in the first
// test is checked against it.
std::string server_log(const Installation& inst) { return testsupport::read_file(inst.root() / "server.log"); }

// A full successful run: every file named in the reply is written in its expected layout, and a
// later run reports the state it keeps.
TEST(UpdaterEndToEnd, WritesEveryFileFromTheReply) {
  Installation inst;
  const std::string address = inst.start_server();
  // Read before the run so the test can show that a reply without a new address leaves the address
  // file byte for byte the same.
  const std::string addr_file = inst.read("server_addr.dat");
  auto run = inst.run_updater();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string code = machine_code_of(run);
  ASSERT_FALSE(code.empty()) << run.out;

  EXPECT_EQ(inst.read("config.ini"), "[AUTH]\nmachine_code = " + code + "\n[QUEUE]\nqueue_time = 09:25:00\n");
  // local_update_time is the run's own clock, so it is matched as any 19 characters of digits,
  // colons, blanks and dashes rather than as a fixed value.
  EXPECT_TRUE(std::regex_match(inst.read("announcement.ini"),
                               std::regex("\\[ANNOUNCEMENT\\]\ntitle = 系统公告\ncontent = 龙虎榜数据每日收盘后更新。\n"
                                          "publish_time = 2026-12-01 09:30:00\nlocal_update_time = [0-9: -]{19}\n")));
  // The picture, compared with what the server hands out.
  auto direct = platform::http_request({.url = address + "/config"});
  // The picture is checked against the server's reply rather than a stored copy, so the test does
  // not depend on which image the server hands out.
  ASSERT_TRUE(direct);
  const auto reply = nlohmann::json::parse(direct->body);
  // The picture on disk must equal the base64-decoded advertisement.data of a separate fetch of
  // /config.
  EXPECT_EQ(inst.read("advertisement.png"), *platform::base64_decode(reply["advertisement"]["data"].get<std::string>()));
  EXPECT_EQ(inst.read("server_addr.dat"), addr_file);
  EXPECT_FALSE(inst.has("error_log.txt"));
  // The stored identifier under the app-data directory must be exactly 64 bytes long.
  EXPECT_EQ(testsupport::read_file(inst.app_data() / "KelvaneApp" / "machine_code.txt").size(), 64u);
  EXPECT_THAT(run.out, HasSubstr("🔍 服务器返回状态码: 200 OK\n✅ 服务器返回状态 'ok', 准备保存文件...\n✅ 已保存 config.ini\n"));

  // The next run reports what it holds.
  const auto mtime = std::filesystem::last_write_time(inst.resources() / "advertisement.png");
  // The picture's modification time is turned into Unix seconds through file_clock::to_sys,
  // because that is the form the next request carries as local_ad_mtime.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(mtime).time_since_epoch());
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  // The announcement's publish time goes out form-encoded: the blank becomes + and each colon
  // becomes %3A.
  EXPECT_THAT(server_log(inst),
              HasSubstr("GET /config?machine_code=" + code + "&local_ad_mtime=" + std::to_string(seconds.count()) +
                        "&local_announce_time=2026-12-01+09%3A30%3A00\n"));
}

// The server compresses its bodies and names a new address; the updater must decode the body and
// store the new address, which load_server_address then reads back from resources.
TEST(UpdaterEndToEnd, GzipBodiesAndANewServerAddress) {
  Installation inst;
  inst.start_server({"--gzip", "--ip", "http://127.0.0.1:1"});
  auto run = inst.run_updater();
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_FALSE(inst.has("error_log.txt")) << inst.read("error_log.txt");
  EXPECT_EQ(brenlow::load_server_address(inst.resources()), "http://127.0.0.1:1");
  EXPECT_THAT(run.out, HasSubstr("✅ 本地服务器地址已更新。\n"));
}

// A config.ini holding an OVERLAY section is rewritten with new AUTH and QUEUE sections, and the
// OVERLAY lines are kept unchanged after them.
TEST(UpdaterEndToEnd, KeepsTheOverlaySectionOfConfigIni) {
  Installation inst;
  testsupport::write_file(inst.resources() / "config.ini",
                          "[AUTH]\nmachine_code = old\n[OVERLAY]\nanalysis=false\nminutes=true\n");
  inst.start_server();
  auto run = inst.run_updater();
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(inst.read("config.ini"), "[AUTH]\nmachine_code = " + machine_code_of(run) +
                                         "\n[QUEUE]\nqueue_time = 09:25:00\n[OVERLAY]\nanalysis=false\nminutes=true\n");
}

// One server misbehaviour for the failure table: the arguments that make the test server reply
// that way, and the text the log must then hold.
struct FailureCase {
  const char* name;
  std::vector<std::string> server_args;
  std::string expected_text;  // the text after the log prefix
};

TEST(UpdaterEndToEnd, EachFailureIsLoggedMaskedAndLeavesTheFiles) {
  // Cases, in order: error statuses with an empty body and with a text body; a body that is not
  // JSON; a body with a UTF-8 byte-order mark, which the log must show unchanged, so the mark is
  // not stripped before parsing; a status of "OK" in capitals, which is treated as a failure that
  // carries the server's msg; and a null msg, which falls back to a default text.
  const FailureCase cases[] = {
      {"404 empty", {"--status", "404", "--body", ""}, "服务器错误，响应: "},
      {"500 text", {"--status", "500", "--body", "boom"}, "服务器错误，响应: boom"},
      {"html", {"--body", "<html>hi</html>"}, "JSON解析失败. 原始响应: <html>hi</html>"},
      {"bom", {"--body", "\xEF\xBB\xBF{\"status\":\"ok\"}"}, "JSON解析失败. 原始响应: \uFEFF{\"status\":\"ok\"}"},
      {"status OK", {"--body", R"({"status":"OK","msg":"维护中"})"}, "服务器返回错误: 维护中"},
      {"no msg", {"--body", R"({"status":"fail","msg":null})"}, "服务器返回错误: 未知服务器错误"},
  };
  for (const FailureCase& c : cases) {
    // A fresh installation for each case, so no case sees files or logs left by the one before.
    Installation inst;
    testsupport::write_file(inst.resources() / "config.ini", "old config\n");
    testsupport::write_file(inst.resources() / "announcement.ini", "old notice\n");
    inst.start_server(c.server_args);
    auto run = inst.run_updater();
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(inst.read("error_log.txt"), "\n💥 配置流程失败！: " + c.expected_text + "\n") << c.name;
    EXPECT_EQ(inst.read("config.ini"), "old config\n") << c.name;
    EXPECT_EQ(inst.read("announcement.ini"), "old notice\n") << c.name;
    // No picture is written on failure, so nothing from a failed reply reaches disk.
    EXPECT_FALSE(inst.has("advertisement.png")) << c.name;
  }
}

// Transport failures must log the reason and the request URL with the server part replaced by
// [server_address], and must never show the host or port.
TEST(UpdaterEndToEnd, TransportFailuresNameTheMaskedUrl) {
  Installation inst;
  int closed_port;
  { closed_port = testsupport::RawHttpServer(std::nullopt).port(); }
  const std::string address = "http://127.0.0.1:" + std::to_string(closed_port);
  inst.set_server_address(address);
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  const std::string log = inst.read("error_log.txt");
  EXPECT_THAT(log, StartsWith("\n💥 配置流程失败！: error sending request for url ([server_address]/config?machine_code="));
  EXPECT_THAT(log, EndsWith("): connection refused\n"));
  EXPECT_THAT(log, Not(HasSubstr(address)));

  // Neither the transport's wording nor an address written with blanks around it reveals the server.
  for (const std::string& written : {address, " " + address, "\t " + address}) {
    inst.set_server_address(written);
    ASSERT_EQ(inst.run_updater().exit_code, 0);
    const std::string text = inst.read("error_log.txt");
    EXPECT_THAT(text, HasSubstr("([server_address]/config?machine_code=")) << text;
    EXPECT_THAT(text, Not(HasSubstr("127.0.0.1"))) << text;
    EXPECT_THAT(text, Not(HasSubstr(std::to_string(closed_port)))) << text;
  }
  // The .invalid top-level domain is reserved and never resolves, so this run must fail at name
  // lookup and still hide the host name.
  inst.set_server_address("http://no-such-host.invalid:" + std::to_string(closed_port));
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_THAT(inst.read("error_log.txt"), EndsWith("): the server's name could not be resolved\n"));
  EXPECT_THAT(inst.read("error_log.txt"), Not(HasSubstr("no-such-host")));

  // A scheme other than http or https fails while the request is built, before any connection, and
  // the log must still be masked.
  inst.set_server_address("ftp://127.0.0.1:21");
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_THAT(inst.read("error_log.txt"), StartsWith("\n💥 配置流程失败！: builder error for url ([server_address]/config"));
}

// With stdout and stderr closed, both a successful run and a failing run must end without a signal
// and with exit code 0. The failing run must still write its log.
TEST(UpdaterEndToEnd, RunsWithItsOutputPipesClosed) {
  Installation inst;
  inst.start_server();
  auto run = inst.run_updater({}, {.close_outputs = true});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(inst.read("config.ini"), StartsWith("[AUTH]\nmachine_code = "));
  EXPECT_FALSE(inst.has("error_log.txt"));

  inst.start_server({"--status", "500", "--body", "boom"});
  run = inst.run_updater({}, {.close_outputs = true});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(inst.read("error_log.txt"), "\n💥 配置流程失败！: 服务器错误，响应: boom\n");
}

// The reply claims 4294967296 body bytes (2^32) but sends 15 and closes. Under an address-space
// limit of 512 << 20 = 536870912 bytes, the updater must not reserve the declared length up front.
// It must log an early close instead, and write no config.ini.
TEST(UpdaterEndToEnd, ALyingContentLengthUnderAMemoryLimitIsALoggedFailure) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no program starts under prlimit --as";
#endif
  Installation inst;
  testsupport::RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}");
  inst.set_server_address(server.url());
  const auto run = inst.run_updater({}, {.close_outputs = true, .memory_limit = std::size_t{512} << 20});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = inst.read("error_log.txt");
  EXPECT_THAT(log, StartsWith("\n💥 配置流程失败！: error reading response body for url ([server_address]/config?"));
  EXPECT_THAT(log, EndsWith("): the connection closed before the whole body arrived\n"));
  EXPECT_FALSE(inst.has("config.ini"));
}

TEST(UpdaterEndToEnd, BodiesInOtherCodingsAreKeptAndErrorsReadInTheirCharset) {
  Installation inst;
  const std::string body = R"({"status":"ok","queue_time":"10:00:00"})";
  // "utf-8" is not a compression coding. The test expects such a body to be used as it arrived
  // rather than rejected.
  testsupport::RawHttpServer labelled("HTTP/1.1 200 OK\r\nContent-Encoding: utf-8\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  inst.set_server_address(labelled.url());
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_FALSE(inst.has("error_log.txt")) << inst.read("error_log.txt");
  // This reply carries only queue_time, so the expected config.ini has a QUEUE section and no AUTH
  // section.
  EXPECT_EQ(inst.read("config.ini"), "[QUEUE]\nqueue_time = 10:00:00\n");

  // An error body in a non-UTF-8 charset named by Content-Type must reach the log converted to
  // UTF-8 text.
  testsupport::RawHttpServer shift_jis(testsupport::RawHttpServer::reply_with(
      "503 Service Unavailable", "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86",
      "text/plain; charset=Shift_JIS"));
  inst.set_server_address(shift_jis.url());
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_EQ(inst.read("error_log.txt"), "\n💥 配置流程失败！: 服务器错误，响应: メンテナンス中\n");
}

// Rewriting must keep a file's 0600 mode and must write through a symbolic link into its target,
// leaving the link itself in place.
TEST(UpdaterEndToEnd, RewritesKeepLinksAndModes) {
  Installation inst;
  testsupport::write_file(inst.resources() / "config.ini", "[OVERLAY]\nanalysis=false\n");
  std::filesystem::permissions(inst.resources() / "config.ini", std::filesystem::perms(0600));
  std::filesystem::create_directory(inst.root() / "shared");
  testsupport::write_file(inst.root() / "shared" / "announcement.ini", "old notice\n");
  std::filesystem::create_symlink("../shared/announcement.ini", inst.resources() / "announcement.ini");
  inst.start_server();
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_FALSE(inst.has("error_log.txt"));
  EXPECT_EQ(std::filesystem::status(inst.resources() / "config.ini").permissions(), std::filesystem::perms(0600));
  EXPECT_THAT(inst.read("config.ini"), EndsWith("[OVERLAY]\nanalysis=false\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(inst.resources() / "announcement.ini"));
  EXPECT_THAT(testsupport::read_file(inst.root() / "shared" / "announcement.ini"), StartsWith("[ANNOUNCEMENT]\n"));
}

TEST(UpdaterEndToEnd, AConfigItsUserMayNotWriteIsNotReplaced) {
  // Running the updater as another user requires root, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  constexpr unsigned kNobody = 65534;
  Installation inst;
  inst.start_server();
  // The directories are made writable by everyone, so replacing the file by renaming over it would
  // succeed. The test therefore checks that the updater honours the file's own read-only mode.
  for (const auto& dir : {inst.root(), inst.resources(), inst.app_data()})
    std::filesystem::permissions(dir, std::filesystem::perms::all);
  const auto config = inst.resources() / "config.ini";
  testsupport::write_file(config, "[OVERLAY]\nanalysis=false\n");
  ASSERT_EQ(::chown(config.c_str(), kNobody, kNobody), 0);
  // The user owns the file but may not write it; the expected log shows errno 13, and both the
  // content and the 0444 mode must survive.
  std::filesystem::permissions(config, std::filesystem::perms(0444));

  const auto run = inst.run_updater({}, {.user = kNobody});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(inst.read("error_log.txt"), "\n💥 配置流程失败！: Permission denied (os error 13)\n");
  EXPECT_EQ(inst.read("config.ini"), "[OVERLAY]\nanalysis=false\n");
  EXPECT_EQ(std::filesystem::status(config).permissions(), std::filesystem::perms(0444));
}

TEST(UpdaterEndToEnd, FailuresInTheIdentifierAndInWritingAreLogged) {
  Installation inst;
  inst.start_server();
  // With APPDATA, XDG_CONFIG_HOME and HOME all unset, no identifier can be stored. The run must
  // log that failure before writing config.ini.
  auto no_app_data = inst.run_updater({{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(no_app_data.exit_code, 0);
  EXPECT_EQ(inst.read("error_log.txt"), "\n💥 配置流程失败！: 无法获取APPDATA环境变量\n");
  EXPECT_FALSE(inst.has("config.ini"));

  // A directory in the picture's place makes only that write fail. config.ini and announcement.ini
  // still exist afterwards, so they are written before the picture.
  std::filesystem::create_directory(inst.resources() / "advertisement.png");
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_THAT(inst.read("error_log.txt"), HasSubstr("os error"));
  EXPECT_TRUE(inst.has("config.ini"));
  EXPECT_TRUE(inst.has("announcement.ini"));
}

// A successful run neither deletes nor truncates an error log left by an earlier failure.
TEST(UpdaterEndToEnd, ASuccessfulRunLeavesAnOldFailureLog) {
  Installation inst;
  testsupport::write_file(inst.resources() / "error_log.txt", "earlier failure");
  inst.start_server();
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_TRUE(inst.has("config.ini"));
  EXPECT_EQ(inst.read("error_log.txt"), "earlier failure");
}

TEST(UpdaterEndToEnd, HttpsWithATrustedTestCaOnly) {
  Installation inst;
  const auto ca_key = inst.root() / "ca.key", ca = inst.root() / "ca.pem", key = inst.root() / "server.key",
             csr = inst.root() / "server.csr", cert = inst.root() / "server.pem", ext = inst.root() / "ext.cnf";
  testsupport::write_file(ext, "subjectAltName=IP:127.0.0.1\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
       "-subj", "/CN=Test CA"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days",
       "2", "-extfile", ext},
  };
  // On a failed step, the message shows the openssl subcommand that failed.
  for (const auto& step : steps) ASSERT_EQ(testsupport::run_command(step).exit_code, 0) << step[1];
  inst.start_server({"--tls-cert", cert, "--tls-key", key}, "https");

  // Without the test CA in its trust store, the TLS handshake fails and no config.ini is written.
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  EXPECT_THAT(inst.read("error_log.txt"), HasSubstr("error sending request for url ([server_address]/config"));
  EXPECT_FALSE(inst.has("config.ini"));

  // SSL_CERT_FILE pointing at the test CA makes the same server trusted, and the run succeeds.
  ASSERT_EQ(inst.run_updater({{"SSL_CERT_FILE", ca.string()}}).exit_code, 0);
  EXPECT_TRUE(inst.has("config.ini"));
  EXPECT_THAT(inst.read("config.ini"), StartsWith("[AUTH]\nmachine_code = "));
}

TEST(UpdaterEndToEnd, UsesTheProxyFromTheEnvironment) {
  Installation inst;
  testsupport::RawHttpServer proxy(
      testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok","queue_time":"10:00:00"})"));
  // The target host is under .invalid, so the run can only succeed through the proxy.
  inst.set_server_address("http://data.invalid:58000");
  ASSERT_EQ(inst.run_updater({{"HTTP_PROXY", proxy.url()}}).exit_code, 0);
  EXPECT_FALSE(inst.has("error_log.txt"));
  EXPECT_EQ(inst.read("config.ini"), "[QUEUE]\nqueue_time = 10:00:00\n");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Requests sent through a proxy carry the absolute URL in the request line, so the proxy's one
  // recorded request must start with the full target URL.
  EXPECT_THAT(proxy.requests()[0], StartsWith("GET http://data.invalid:58000/config?machine_code="));
}

}  // namespace
}  // namespace e2e
