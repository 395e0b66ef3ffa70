#include "api_response.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace brenlow {
namespace {

using nlohmann::json;

// Known members of each record; a duplicate of one of these refuses the body.
const std::set<std::string, std::less<>> kTopKeys = {"status", "auth",         "queue_time",    "ad_mtime",
                                                     "ip",     "announcement", "advertisement", "msg"};
const std::set<std::string, std::less<>> kAuthKeys = {"machine_code"};
const std::set<std::string, std::less<>> kAnnouncementKeys = {"title", "content", "publish_time"};
const std::set<std::string, std::less<>> kAdvertisementKeys = {"filename", "data"};

// Builds the parts of the reply the record reads, and nothing of the members it skips, while
// finding duplicated known members (a tree keeps the last value) and ending the parse at a level
// past the depth limit. Each event costs time in its own size alone, so a reply costs time linear
// in its length whatever its shape.
class ReplyBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  json root;
  bool duplicate = false;
  bool too_deep = false;

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(number_integer_t value) { return place(value); }
  bool number_unsigned(number_unsigned_t value) { return place(value); }
  bool number_float(number_float_t value, const string_t&) { return place(value); }
  bool string(string_t& value) { return place(std::move(value)); }
  bool binary(binary_t&) { return place(nullptr); }  // never produced from text

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    Frame& f = frames_.back();
    f.kept = f.known && f.known->contains(key);
    if (!f.kept) return true;
    if (!f.seen.insert(key).second) duplicate = true;
    f.key = std::move(key);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Frame {
    const std::set<std::string, std::less<>>* known = nullptr;  // null: not a record
    json* target = nullptr;                                     // the record being built; null: none kept
    std::set<std::string, std::less<>> seen;
    std::string key;    // the latest known member
    bool kept = false;  // whether the value now read is that member's
  };

  // Where the value now read goes: the top-level value, a known member of a record, or nowhere.
  json* slot() {
    if (frames_.empty()) return &root;
    Frame& f = frames_.back();
    if (!f.target || !f.kept) return nullptr;
    return &(*f.target)[f.key];
  }

  bool place(json value) {
    if (json* at = slot()) *at = std::move(value);
    return true;
  }

  // A container keeps its type where a record reads it (a text member given an array refuses the
  // body), and its contents only when it is one of the records.
  bool open(json::value_t type) {
    if (frames_.size() >= REPLY_DEPTH_LIMIT) {
      too_deep = true;
      return false;
    }
    const auto* record = type == json::value_t::object ? record_for_new_object() : nullptr;
    json* at = slot();
    if (at) *at = json(type);
    frames_.push_back({record, record ? at : nullptr, {}, {}, false});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  const std::set<std::string, std::less<>>* record_for_new_object() const {
    if (frames_.empty()) return &kTopKeys;
    const Frame& f = frames_.back();
    if (frames_.size() != 1 || f.known != &kTopKeys || !f.kept) return nullptr;
    if (f.key == "auth") return &kAuthKeys;
    if (f.key == "announcement") return &kAnnouncementKeys;
    if (f.key == "advertisement") return &kAdvertisementKeys;
    return nullptr;
  }

  std::vector<Frame> frames_;
};

// Optional text: absent or null gives none; another type refuses (false).
bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool required_text(const json& object, const char* key, std::string& out) {
  std::optional<std::string> value;
  if (!optional_text(object, key, value) || !value) return false;
  out = std::move(*value);
  return true;
}

// Optional nested record: absent or null gives none, an object is read by `read`.
template <class Record, class Read>
bool optional_record(const json& object, const char* key, std::optional<Record>& out, Read read) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  Record record;
  if (!read(*it, record)) return false;
  out = std::move(record);
  return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The JSON library refuses a number beyond the double range wherever it stands, but an unknown
// member is skipped whatever its value: such numbers become 0 (a number all the same, so a
// known text member still refuses it). None when one is the value of the top-level "ad_mtime",
// which the record reads as a double and so refuses.
std::optional<std::string> with_overflowing_numbers_zeroed(std::string_view text) {
  std::string out;
  std::size_t copied = 0, i = 0;
  int depth = 0;
  std::string_view last_string;  // the latest string token directly inside the top-level value
  char previous = 0;             // the latest character outside strings and blanks
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      if (depth == 1) last_string = text.substr(start, i - start);
      previous = '"';
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i;
      while (i < text.size() && is_number_char(text[i])) ++i;
      const std::string token(text.substr(start, i - start));
      if (is_json_number(token) && std::isinf(std::strtod(token.c_str(), nullptr))) {
        if (depth == 1 && previous == ':') {
          const json key = json::parse(last_string, nullptr, /*allow_exceptions=*/false);
          if (key.is_string() && key.get_ref<const std::string&>() == "ad_mtime") return std::nullopt;
        }
        out.append(text.substr(copied, start - copied));
        out += '0';
        copied = i;
      }
      previous = '0';
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') previous = c;
    ++i;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::expected<ApiResponse, ReplyRefusal> read_api_response(std::string_view body) {
  const auto malformed = std::unexpected(ReplyRefusal::malformed);
  // The JSON library would skip a byte-order mark silently; a body that starts with one is refused.
  if (body.starts_with("\xEF\xBB\xBF")) return malformed;
  // Its lexer also takes a NUL byte for the end of the input; a raw NUL is never valid JSON.
  if (body.find('\0') != std::string_view::npos) return malformed;
  const auto text = with_overflowing_numbers_zeroed(body);
  if (!text) return malformed;
  ReplyBuilder builder;
  const bool read = json::sax_parse(text->data(), text->data() + text->size(), &builder);
  if (builder.too_deep) return std::unexpected(ReplyRefusal::too_deep);
  if (!read || builder.duplicate || !builder.root.is_object()) return malformed;
  const json& root = builder.root;

  ApiResponse r;
  if (!required_text(root, "status", r.status)) return malformed;
  bool ok = optional_record(root, "auth", r.auth,
                            [](const json& o, Auth& a) { return required_text(o, "machine_code", a.machine_code); }) &&
            optional_text(root, "queue_time", r.queue_time) && optional_text(root, "ip", r.ip) &&
            optional_text(root, "msg", r.msg) &&
            optional_record(root, "announcement", r.announcement,
                            [](const json& o, Announcement& a) {
                              return required_text(o, "title", a.title) && required_text(o, "content", a.content) &&
                                     required_text(o, "publish_time", a.publish_time);
                            }) &&
            optional_record(root, "advertisement", r.advertisement, [](const json& o, Advertisement& a) {
              return required_text(o, "filename", a.filename) && required_text(o, "data", a.data);
            });
  if (!ok) return malformed;
  if (auto it = root.find("ad_mtime"); it != root.end() && !it->is_null()) {
    if (!it->is_number()) return malformed;
    r.ad_mtime = it->get<double>();
  }
  return r;
}

}  // namespace brenlow
