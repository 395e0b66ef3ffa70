/*
 * Runs one configuration update: it puts the machine identifier and two local timestamps into a
 * query, sends GET {server}/config, and passes a reply whose status is "ok" to
 * save_response_files. Helper functions decode a failed reply's body by the charset its
 * Content-Type names, form-encode the query, and read the timestamps from the files the save step
 * writes. The first failing step ends the run with a RunFailure. updater_main masks the server
 * address in its text, cuts it to FAILURE_LOG_TEXT_LIMIT and writes it to error_log.txt beside the
 * executable.
 */
#include "config_flow.h"

#include <ostream>

#include <fmt/format.h>

#include "api_response.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/http_client.h"
#include "platform/system.h"
#include "platform/text.h"
#include "response_files.h"

namespace brenlow {
namespace {

// Renders the pairs for the console only, with no escaping, e.g. [("machine_code", "x"),
// ("local_ad_mtime", "0")]; the request itself uses form_urlencode.
std::string quoted_pairs(const QueryPairs& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i)
    out += fmt::format("{}(\"{}\", \"{}\")", i ? ", " : "", pairs[i].first, pairs[i].second);
  return out + "]";
}

// The charset parameter of a Content-Type, lower-cased, without quotes; empty when none.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  // Walks each ";"-separated parameter after the media type; when no later ";" exists, find gives
  // npos and substr clamps the count, so the last parameter runs to the end.
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = platform::trim_white_space(content_type.substr(pos, content_type.find(';', pos) - pos));
    // Requiring more than 8 characters passes over a "charset=" with nothing after it; the name
    // matches in any ASCII case, so "text/html; Charset=\"GBK\"" gives "gbk".
    if (param.size() > 8 && platform::iequals_ascii(param.substr(0, 8), "charset=")) {
      param.remove_prefix(8);
      if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
      return platform::ascii_lower(platform::trim_white_space(param));
    }
  }
  return "";
}

bool is_one_of(std::string_view label, std::initializer_list<std::string_view> labels) {
  for (auto l : labels)
    if (label == l) return true;
  return false;
}

// windows-1252, which the web reads for every Latin-1 label: 0x80-0x9F hold typographic signs.
std::string decode_windows_1252(std::string_view bytes) {
  static constexpr char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (unsigned char b : bytes) {
    // Bytes 0x80-0x9F are looked up in kHigh; every other byte is taken as the code point of the
    // same value.
    const char32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    // Every code point here is below 0x10000, so one to three UTF-8 bytes suffice; e.g. byte 0xE9
    // becomes 0xC3 0xA9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string decode_reply_text(std::string_view body, std::string_view content_type) {
  const std::string label = charset_of(content_type);
  // UTF-16 follows a byte-order mark, whatever the label's byte order.
  if (is_one_of(label, {"utf-16le", "utf-16", "unicode", "ucs-2", "csunicode", "unicodefeff", "iso-10646-ucs-2"}))
    return platform::decode_with_bom_sniffing(body, platform::TextEncoding::utf16le).text;
  if (is_one_of(label, {"utf-16be", "unicodefffe"}))
    return platform::decode_with_bom_sniffing(body, platform::TextEncoding::utf16be).text;
  if (is_one_of(label, {"gbk", "gb2312", "gb_2312", "gb_2312-80", "gb18030", "chinese", "csgb2312", "csiso58gb231280",
                        "iso-ir-58", "x-gbk"})) {
    // The strict GBK decoder is tried first. If both it and the GB18030 converter fail, no later
    // label list matches, so control reaches decode_charset with the label and then utf8_lossy.
    if (auto text = platform::decode_gbk(body)) return *text;
    // Only the bad sequences are replaced.
    if (auto text = platform::decode_charset(body, "GB18030")) return text->text;
  }
  if (is_one_of(label, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1",
                        "iso_8859-1:1987", "latin1", "l1", "cp819", "ibm819", "csisolatin1", "iso-ir-100", "ascii",
                        "us-ascii", "ansi_x3.4-1968"}))
    return decode_windows_1252(body);
  // With no charset or a UTF-8 label, the body is read as UTF-8 with invalid sequences replaced.
  if (label.empty() || is_one_of(label, {"utf-8", "utf8", "unicode-1-1-utf-8"})) return platform::utf8_lossy(body);
  // Any other label goes to the system converter by name; a label it does not know falls back to
  // UTF-8.
  if (auto text = platform::decode_charset(body, label)) return text->text;
  return platform::utf8_lossy(body);
}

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
        // Each byte outside the kept set, including each byte of a multi-byte UTF-8 character,
        // becomes %XX: "a b&c" encodes as "a+b%26c".
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    // "&" goes only between pairs, so an empty list gives an empty query.
    if (!out.empty()) out += '&';
    encode(key, out);
    out += '=';
    encode(value, out);
  }
  return out;
}

std::string read_local_ad_mtime(const std::filesystem::path& dir) {
  const auto seconds = platform::modification_time(dir / "advertisement.png");
  // A missing file, an unknown time and a negative time all give "0" as local_ad_mtime.
  return seconds && *seconds >= 0 ? std::to_string(*seconds) : "0";
}

std::string read_local_announce_time(const std::filesystem::path& dir) {
  auto text = platform::read_text_file(dir / "announcement.ini");
  if (!text) return "0";
  constexpr std::string_view kPrefix = "publish_time = ";
  std::string_view rest = *text;
  // The prefix must match exactly at the start of a line, with spaces and case included, which is
  // the form save_announcement writes.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // A "\r" before the newline is dropped, so a CRLF file gives the same value as an LF one.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kPrefix)) return std::string(platform::trim_white_space(line.substr(kPrefix.size())));
  }
  return "0";
}

std::expected<void, RunFailure> config_update_flow(std::ostream& console, const UpdaterEnvironment& env) {
  // The identifier comes first; if it cannot be computed or its file cannot be written, no request
  // is sent.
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
  request.max_body = CONFIG_REPLY_LIMIT;
  // A transport failure comes back as an error, and its text becomes the run failure with no reply
  // size.
  auto response = platform::http_request(request);
  if (!response) return platform::fail(response.error().text());

  console << "🔍 服务器返回状态码: " << response->status << " " << response->reason << "\n";
  const std::size_t received = response->received;
  // A non-2xx body is decoded by its Content-Type for the failure text. received is kept so that a
  // cut log can name how much the server sent.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        RunFailure("服务器错误，响应: " + decode_reply_text(response->body, response->content_type), received));

  // A 2xx body is read as UTF-8 whatever its Content-Type says, with invalid sequences replaced,
  // before the strict JSON reading.
  const std::string body = platform::utf8_lossy(response->body);
  auto reply = read_api_response(body);
  // A reply nested too deep is told apart from other malformed ones; both failures carry the raw
  // body and its received size.
  if (!reply && reply.error() == ReplyRefusal::too_deep)
    return std::unexpected(
        RunFailure(fmt::format("JSON解析失败: 嵌套深度超过 {} 层. 原始响应: {}", REPLY_DEPTH_LIMIT, body), received));
  if (!reply) return std::unexpected(RunFailure("JSON解析失败. 原始响应: " + body, received));
  // A status other than "ok" fails with the server's msg or a fixed text, carries no reply size,
  // and nothing is saved.
  if (reply->status != "ok") return platform::fail("服务器返回错误: " + reply->msg.value_or("未知服务器错误"));

  console << "✅ 服务器返回状态 'ok', 准备保存文件...\n";
  // Files are written only after the reply has passed every check above.
  return save_response_files(*reply, console, env.dir);
}

std::string mask_server_address(std::string_view text, std::string_view server) {
  std::string masked = platform::replace_all(text, server, "[server_address]");
  // The request URL in a transport failure holds the address as the HTTP client used it.
  if (const auto used = platform::url_as_used(server); !used.empty() && used != server)
    masked = platform::replace_all(masked, used, "[server_address]");
  return masked;
}

std::string failure_log_text(std::string_view text, std::optional<std::size_t> reply_size) {
  constexpr std::string_view kPrefix = "\n💥 配置流程失败！: ";
  // A text within the limit is kept whole, with no size note.
  if (text.size() <= FAILURE_LOG_TEXT_LIMIT) return std::string(kPrefix) + std::string(text) + "\n";
  // Example: a 5000-byte text with no reply size is cut at the last character boundary at or below
  // 4096 bytes, and the note names 5000; with reply_size 70000 it names 70000.
  const std::size_t cut = platform::utf8_prefix_length(text, FAILURE_LOG_TEXT_LIMIT);
  return fmt::format("{}{}…[已截断，全文共 {} 字节]\n", kPrefix, text.substr(0, cut), reply_size.value_or(text.size()));
}

void updater_main(std::ostream& console) {
  auto outcome = config_update_flow(console);
  if (outcome) return;
  // The address is loaded again here, from the default folder, because the flow does not return
  // its own copy.
  const std::string server = load_server_address();
  // Masked before it is cut, so no part of the address is left at the cut.
  const std::string text =
      failure_log_text(mask_server_address(outcome.error().text, server), outcome.error().reply_size);
  const auto exe = platform::executable_path();
  // With no known executable folder the failure is dropped. A failed log write is ignored as well,
  // so the caller learns nothing either way.
  if (!exe || !exe->has_parent_path()) return;
  (void)platform::replace_file(exe->parent_path() / "error_log.txt", text);
}

}  // namespace brenlow
