// Reading a call's arguments within the limits of json.h: the value is built
// as the text is read, and reading stops at the first value past a limit.
#include <functional>
#include <string>
#include <vector>

#include "base/ipc_args.h"
#include "base/ipc_limits.h"
#include "base/json.h"
#include "base/json_members.h"
#include "base/quoted.h"

namespace zv {

namespace {

// Builds the value as the library's own reader does (a key given twice keeps
// its first place and its last value), counting values and levels on the
// way. Keys are placed through base/json_members.h: the library's own reader
// would take minutes over a map of a hundred thousand keys.
class BoundedBuilder {
 public:
  enum class Stop { None, TooDeep, TooMany };

  BoundedBuilder(Json& root, std::size_t base, std::size_t max_values)
      : root_(root), base_(base), max_values_(max_values) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text holds none
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool key(Json::string_t& k);
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Stop stop = Stop::None;
  std::string stopped_key;  // the argument key it stopped under
  std::string stopped_at;   // the place of the value it stopped at ("request.messages[3]")

 private:
  using Members = jsonmembers::Members;

  struct Level {
    Json* value;
    std::size_t member = 0;     // maps: the member being read
    jsonmembers::Index index;  // maps: their keys
  };

  bool scalar(Json&& v) {
    if (!counted()) return false;
    place(std::move(v));
    return true;
  }
  bool open(Json::value_t type);
  bool close() {
    levels_.pop_back();
    return true;
  }
  bool counted();
  Json* place(Json&& v);
  void note_stop(Stop why);

  Json& root_;
  std::size_t base_;
  std::size_t max_values_;
  std::vector<Level> levels_;
  std::size_t values_ = 0;
};

bool BoundedBuilder::open(Json::value_t type) {
  if (levels_.size() + 1 > kMaxJsonDepth + base_) {
    note_stop(Stop::TooDeep);
    return false;
  }
  if (!counted()) return false;
  levels_.push_back({place(Json(type))});
  return true;
}

bool BoundedBuilder::counted() {
  if (++values_ <= max_values_) return true;
  note_stop(Stop::TooMany);
  return false;
}

Json* BoundedBuilder::place(Json&& v) {
  if (levels_.empty()) return jsonmembers::place_value(root_, nullptr, 0, std::move(v));
  return jsonmembers::place_value(root_, levels_.back().value, levels_.back().member, std::move(v));
}

bool BoundedBuilder::key(Json::string_t& k) {
  Level& top = levels_.back();
  bool added = false;
  top.member = top.index.place(jsonmembers::members_of(*top.value), std::move(k), added);
  return true;
}

// The place is that of the value that would have come next: below the open
// levels, the next element of a list or the value of the key just read.
void BoundedBuilder::note_stop(Stop why) {
  stop = why;
  std::string path;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    const Level& l = levels_[i];
    const bool last = i + 1 == levels_.size();
    if (l.value->is_object()) {
      const auto& members = static_cast<const Members&>(l.value->get_ref<const Json::object_t&>());
      if (members.empty()) break;
      const std::string& k = members[l.member].first;
      if (!path.empty()) path += '.';
      path += quoted_part(k);
      if (i == base_) stopped_key = k;
    } else {
      const std::size_t n = l.value->size();
      path += "[" + std::to_string(last ? n : n - 1) + "]";
    }
  }
  stopped_at = path;
}

}  // namespace

IpcArgsParse parse_ipc_args(std::string_view text, int base, std::size_t max_values) {
  IpcArgsParse out;
  if (text.size() > kMaxArgsBytes) {
    out.value = Json(Json::value_t::discarded);
    out.over_limit =
        "a text of " + std::to_string(text.size()) + " bytes, more than " + std::to_string(kMaxArgsBytes);
    return out;
  }
  BoundedBuilder builder(out.value, static_cast<std::size_t>(base), max_values);
  if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true)) return out;
  switch (builder.stop) {
    case BoundedBuilder::Stop::TooDeep:
      out.too_deep = true;
      out.too_deep_key = builder.stopped_key;
      break;
    case BoundedBuilder::Stop::TooMany:
      out.over_limit = "more than " + std::to_string(max_values) + " values" +
                       (builder.stopped_at.empty() ? "" : " (reading stopped at `" + builder.stopped_at + "`)");
      out.over_limit_key = builder.stopped_key;
      break;
    case BoundedBuilder::Stop::None:
      out.value = Json(Json::value_t::discarded);
      out.unreadable = unreadable_json(text, &out.unreadable_key, base);
      break;
  }
  return out;
}

IpcArgsParse parse_ipc_args(std::string_view text, int base) { return parse_ipc_args(text, base, kMaxArgsValues); }

}  // namespace zv
