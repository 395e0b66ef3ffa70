#include "api_response.h"

#include <nlohmann/json.hpp>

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

struct Frame {
  const std::set<std::string, std::less<>>* known = nullptr;  // null: not a record
  std::set<std::string> seen;
  std::string last_key;
};

// Finds duplicated known members while the parser runs; the parser itself keeps the last value.
class DuplicateWatch {
 public:
  bool duplicate = false;

  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames_.push_back({record_for_new_object(), {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames_.push_back({});
        break;
      case json::parse_event_t::key:
        if (!frames_.empty()) {
          Frame& f = frames_.back();
          const std::string& key = parsed.get_ref<const std::string&>();
          if (f.known && f.known->contains(key) && !f.seen.insert(key).second) duplicate = true;
          f.last_key = key;
        }
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::value:
        break;
    }
    return true;
  }

 private:
  const std::set<std::string, std::less<>>* record_for_new_object() const {
    if (frames_.empty()) return &kTopKeys;
    if (frames_.size() != 1 || frames_.back().known != &kTopKeys) return nullptr;
    const std::string& key = frames_.back().last_key;
    if (key == "auth") return &kAuthKeys;
    if (key == "announcement") return &kAnnouncementKeys;
    if (key == "advertisement") return &kAdvertisementKeys;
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

}  // namespace

std::optional<ApiResponse> read_api_response(std::string_view text) {
  // The JSON library would skip a byte-order mark silently; a body that starts with one is refused.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  DuplicateWatch watch;
  json root = json::parse(text.begin(), text.end(), std::ref(watch), /*allow_exceptions=*/false);
  if (root.is_discarded() || watch.duplicate || !root.is_object()) return std::nullopt;

  ApiResponse r;
  if (!required_text(root, "status", r.status)) return std::nullopt;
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
  if (!ok) return std::nullopt;
  if (auto it = root.find("ad_mtime"); it != root.end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    r.ad_mtime = it->get<double>();
  }
  return r;
}

}  // namespace brenlow
