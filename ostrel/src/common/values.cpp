/*
 * Encodes the shared value types as JSON objects for the pages, one member per field under the
 * field's own name.
 */
#include "common/values.h"

namespace ostrel {

Json to_json(const OverlayFlags& f) {
  Json j = Json::object();
  j["analysis"] = f.analysis;
  j["minutes"] = f.minutes;
  return j;
}

Json to_json(const TdxPathStatus& s) {
  Json j = Json::object();
  j["path"] = s.path;
  j["is_valid"] = s.is_valid;
  j["error_msg"] = s.error_msg;
  return j;
}

Json to_json(const AnnouncementView& a) {
  Json j = Json::object();
  j["title"] = a.title;
  j["content"] = a.content;
  return j;
}

}  // namespace ostrel
