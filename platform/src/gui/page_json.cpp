// Page messages and script results read into JSON trees.
#include "page_json.h"

#include <cstdint>
#include <vector>

#include "platform/keyed_hash.h"

namespace platform::gui {
namespace {

// The events of the library's parser built into a tree as its own builder does, with one
// difference: while an object is open, its members are found through a hash index rather than
// by the ordered object's scan.
class TreeBuilder {
 public:
  TreeBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return add(nullptr) != nullptr; }
  bool boolean(bool v) { return add(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return add(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(v) != nullptr; }
  bool string(Json::string_t& v) { return add(std::move(v)) != nullptr; }
  bool binary(Json::binary_t& v) { return add(std::move(v)) != nullptr; }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    Open& object = open_.back();
    // The ordered object is a vector of members underneath; it is filled here by position.
    auto& members = static_cast<Json::object_t::Container&>(object.value->get_ref<Json::object_t&>());
    // Small objects are scanned as the ordered object would; an index is built once it pays.
    if (object.slots.empty() && members.size() < kIndexFrom) {
      for (auto& member : members)
        if (member.first == name) return (member_ = &member.second), true;
    } else {
      if (object.slots.empty()) {
        object.slots.assign(4 * kIndexFrom, 0);
        for (std::size_t i = 0; i < members.size(); ++i) place(object.slots, hash_of(members[i].first), i);
      }
      const std::uint32_t hash = hash_of(name);
      const std::size_t mask = object.slots.size() - 1;
      for (std::size_t at = hash & mask; object.slots[at] != 0; at = (at + 1) & mask) {
        const std::uint64_t slot = object.slots[at];
        auto& member = members[(slot & 0xFFFFFFFF) - 1];
        if (slot >> 32 == hash && member.first == name) return (member_ = &member.second), true;
      }
      if (2 * (members.size() + 1) > object.slots.size()) {
        std::vector<std::uint64_t> wider(2 * object.slots.size(), 0);
        for (const std::uint64_t slot : object.slots)
          if (slot != 0) place(wider, static_cast<std::uint32_t>(slot >> 32), (slot & 0xFFFFFFFF) - 1);
        object.slots = std::move(wider);
      }
      place(object.slots, hash, members.size());
    }
    members.emplace_back(std::move(name), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_deep() const { return too_deep_; }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  // An object's index, once built: open addressing over a power-of-two number of slots, at most
  // half of them used, each 0 or the member's name hash (32 bits) and its position plus one. The
  // names stay in the members; a lookup touches one slot in most cases.
  struct Open {
    Json* value;
    std::vector<std::uint64_t> slots;
  };

  // Names come from page scripts: keyed, so that a message cannot line its names up on one chain.
  static std::uint32_t hash_of(std::string_view name) { return static_cast<std::uint32_t>(keyed_hash(name)); }
  static void place(std::vector<std::uint64_t>& slots, std::uint32_t hash, std::size_t position) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = (std::uint64_t{hash} << 32) | (position + 1);
  }

  // Where a new value goes: the root, the end of the open array, or the member named last.
  template <class Value>
  Json* add(Value&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(v));
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().emplace_back(std::forward<Value>(v));
      return &parent.get_ref<Json::array_t&>().back();
    }
    *member_ = Json(std::forward<Value>(v));
    return member_;
  }
  bool open(Json::value_t type) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    Json* value = add(type);
    open_.push_back({value, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::size_t max_depth_;
  std::vector<Open> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
};

}  // namespace

JsonReading read_json_value(std::string_view text, Json& out, std::size_t max_depth) {
  TreeBuilder builder(out, max_depth);
  const bool read = Json::sax_parse(text, &builder);
  if (read) return JsonReading::value;
  out = Json(Json::value_t::discarded);
  return builder.too_deep() ? JsonReading::too_deep : JsonReading::malformed;
}

}  // namespace platform::gui
