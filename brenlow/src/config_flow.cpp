#include "config_flow.h"

#include <ostream>

#include <fmt/format.h>

#include "api_response.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/system.h"
#include "platform/text.h"
#include "response_files.h"

namespace brenlow {
namespace {

std::string quoted_pairs(const QueryPairs& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i)
    out += fmt::format("{}(\"{}\", \"{}\")", i ? ", " : "", pairs[i].first, pairs[i].second);
  return out + "]";
}

}  // namespace

std::string form_urlencode(const QueryPairs& pairs) {
  auto encode = [](std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(key, out);
    out += '=';
    encode(value, out);
  }
  return out;
}

std::string read_local_ad_mtime(const std::filesystem::path& dir) {
  const auto seconds = platform::modification_time(dir / "advertisement.png");
  return seconds && *seconds >= 0 ? std::to_string(*seconds) : "0";
}

std::string read_local_announce_time(const std::filesystem::path& dir) {
  auto text = platform::read_text_file(dir / "announcement.ini");
  if (!text) return "0";
  constexpr std::string_view kPrefix = "publish_time = ";
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kPrefix)) return std::string(platform::trim_white_space(line.substr(kPrefix.size())));
  }
  return "0";
}

platform::Status config_update_flow(std::ostream& console, const UpdaterEnvironment& env) {
  auto code = load_or_create_machine_code(console, env.connect);
  if (!code) return platform::fail(code.error());
  console << "machine_code " << *code << "\n";

  const std::string server = load_server_address(env.dir);
  const QueryPairs pairs = {{"machine_code", *code},
                            {"local_ad_mtime", read_local_ad_mtime(env.dir)},
                            {"local_announce_time", read_local_announce_time(env.dir)}};
  const std::string url = server + "/config";
  console << "\n📡 向服务器 [" << url << "] 发送请求...\n";
  console << "   参数: " << quoted_pairs(pairs) << "\n";

  platform::HttpRequest request;
  request.url = url;
  request.query = form_urlencode(pairs);
  request.headers = {{"User-Agent", "python-requests/2.28.1"},
                     {"Accept-Encoding", "gzip, deflate"},
                     {"Accept", "*/*"},
                     {"Connection", "keep-alive"}};
  request.timeout = CONFIG_REQUEST_TIMEOUT;
  // The encodings are announced, so a body sent in one of them is decoded before it is read.
  request.decode_content = true;
  auto response = platform::http_request(request);
  if (!response) return platform::fail(response.error().text());

  console << "🔍 服务器返回状态码: " << response->status << " " << response->reason << "\n";
  if (response->status < 200 || response->status > 299)
    return platform::fail("服务器错误，响应: " + platform::utf8_lossy(response->body));

  const std::string body = platform::utf8_lossy(response->body);
  auto reply = read_api_response(body);
  if (!reply) return platform::fail("JSON解析失败. 原始响应: " + body);
  if (reply->status != "ok") return platform::fail("服务器返回错误: " + reply->msg.value_or("未知服务器错误"));

  console << "✅ 服务器返回状态 'ok', 准备保存文件...\n";
  return save_response_files(*reply, console, env.dir);
}

void updater_main(std::ostream& console) {
  auto outcome = config_update_flow(console);
  if (outcome) return;
  const std::string server = load_server_address();
  const std::string text =
      "\n💥 配置流程失败！: " + platform::replace_all(outcome.error(), server, "[server_address]") + "\n";
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return;
  (void)platform::replace_file(exe->parent_path() / "error_log.txt", text);
}

}  // namespace brenlow
