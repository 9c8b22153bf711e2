#pragma once
// Reading JSON in time linear in its size. The library's map keeps its
// members in a list and looks each new key up among all the earlier ones, so
// its own reader takes the square of a map's size: a map of sixty thousand
// keys held a thread for seconds. The readers of json.h, the strict reader
// and parse_ipc_args place each key through an Index instead.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json.h"

namespace zv::jsonmembers {

using Members = Json::object_t::Container;

// The members of `map` (an object) as the list they are.
inline Members& members_of(Json& map) { return static_cast<Members&>(map.get_ref<Json::object_t&>()); }

// Where a value just read goes: the whole document when nothing is open yet,
// else the end of the open array or the member of the open map being read.
inline Json* place_value(Json& root, Json* open, std::size_t member, Json&& v) {
  if (open == nullptr) {
    root = std::move(v);
    return &root;
  }
  if (open->is_array()) {
    auto& items = open->get_ref<Json::array_t&>();
    items.push_back(std::move(v));
    return &items.back();
  }
  Json& slot = members_of(*open)[member].second;
  slot = std::move(v);
  return &slot;
}

// One map's keys past the first few, by hash.
class Index {
 public:
  // The place of `key` among `members`: the member that holds it, or a new
  // one (its value null) added at the end. `added` says which.
  std::size_t place(Members& members, std::string&& key, bool& added) {
    added = false;
    if (members.size() < kScannedKeys) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return i;
      }
    } else {
      if (by_hash_.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) by_hash_.emplace(std::hash<std::string>{}(members[i].first), i);
      }
      const std::size_t hash = std::hash<std::string>{}(key);
      auto [from, to] = by_hash_.equal_range(hash);
      for (auto it = from; it != to; ++it) {
        if (members[it->second].first == key) return it->second;
      }
      by_hash_.emplace(hash, members.size());
    }
    members.emplace_back(std::move(key), Json());
    added = true;
    return members.size() - 1;
  }

 private:
  // Below this many a scan is the cheaper.
  static constexpr std::size_t kScannedKeys = 16;
  std::unordered_multimap<std::size_t, std::size_t> by_hash_;
};

// A map built key by key from keys that come from outside (a page's map, a
// caller's schema): `map[key] = value` on the library's map looks each key up
// among all the earlier ones. Each key is placed through an Index instead; a
// key given again keeps its first place and takes the later value, as it
// would there.
class MapBuilder {
 public:
  // The value under `key`, a new null one at the end when the key is new. It
  // stays valid until the next key is placed.
  Json& operator[](std::string key) {
    bool added = false;
    Members& members = members_of(map_);
    return members[index_.place(members, std::move(key), added)].second;
  }
  Json take() && { return std::move(map_); }

 private:
  Json map_ = Json::object();
  Index index_;
};

}  // namespace zv::jsonmembers

namespace zv {

// How a reading treats a key its map already holds. By default as the
// library's reader does: the key keeps its first place and its last value,
// and nothing is noted.
struct RepeatedKeys {
  bool noted = false;               // the first repeated key is noted
  bool stop = false;                // and the reading stops there
  bool outermost_only = false;      // only keys of the outermost map count
  std::string_view allowed_under;   // the map under this key of the outermost map may repeat its keys
};

// A JSON text read whole into a value. The depth is not checked: callers
// check nested_too_deep (json.h) first.
struct JsonReading {
  Json value;                           // discarded when the text does not read
  std::string error;                    // the reader's message (see parse_error_text), "" when it read
  std::optional<std::string> repeated;  // the first repeated key noted
};
JsonReading read_json(std::string_view text, const RepeatedKeys& repeats = {});

}  // namespace zv
