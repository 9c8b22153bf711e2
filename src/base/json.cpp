#include "base/json.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/json_members.h"
#include "base/quoted.h"

namespace zv {

std::string dump_compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
// The members are sorted with their values and put in place as they are:
// the map keeps its keys in a list, and looking each one up, to read it or
// to add it, would make a payload of many keys cost the square of its size.
Json sorted_copy(const Json& j) {
  if (j.is_object()) {
    using Member = Json::object_t::value_type;
    std::vector<const Member*> members;
    members.reserve(j.size());
    for (const auto& m : j.get_ref<const Json::object_t&>()) members.push_back(&m);
    std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
    Json out = Json::object();
    auto& sorted = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    sorted.reserve(members.size());
    for (const Member* m : members) sorted.emplace_back(m->first, sorted_copy(m->second));
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(sorted_copy(v));
    return out;
  }
  return j;
}
}  // namespace

std::string dump_sorted_compact(const Json& j) { return dump_compact(sorted_copy(j)); }

std::string dump_pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool nested_too_deep(std::string_view text, size_t limit) {
  size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      // Skip the string: up to the next quote not escaped by a backslash.
      while (p < end) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!q) return false;
        size_t slashes = 0;
        for (const char* b = q; b > p && b[-1] == '\\'; --b) ++slashes;
        p = q + 1;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string parse_error_text(const std::exception& e) {
  std::string m = e.what();
  if (auto p = m.find("] "); m.rfind("[json.exception", 0) == 0 && p != std::string::npos) m = m.substr(p + 2);
  // The parser quotes the whole token it stopped in ("last read: '…'", "number
  // overflow parsing '…'"), and a token may be a string or a number of
  // megabytes: only its start is kept.
  std::size_t start = std::string::npos;
  for (std::string_view opening : {"last read: '", "number overflow parsing '"}) {
    if (auto at = m.find(opening); at != std::string::npos) {
      start = at + opening.size();
      break;
    }
  }
  if (start == std::string::npos) return m;
  auto end = m.rfind("'; expected ");
  if (end == std::string::npos || end < start) end = m.ends_with('\'') ? m.size() - 1 : m.size();
  return m.substr(0, start) + quoted_part(std::string_view(m).substr(start, end - start)) + m.substr(end);
}

namespace {

// Builds the value as the library's own reader does, its maps' keys placed
// through json_members.h.
class DomBuilder {
 public:
  DomBuilder(Json& root, const RepeatedKeys& repeats) : root_(root), repeats_(repeats) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text holds none
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = parse_error_text(e);
    return false;
  }

  std::string error;
  std::optional<std::string> repeated;

 private:
  struct Level {
    Json* value;
    std::size_t member = 0;  // maps: the member being read
    jsonmembers::Index index;
  };

  bool scalar(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json::value_t type) {
    levels_.push_back({place(Json(type))});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }
  Json* place(Json&& v);
  bool counts_repeat() const;

  Json& root_;
  const RepeatedKeys& repeats_;
  std::vector<Level> levels_;
};

Json* DomBuilder::place(Json&& v) {
  if (levels_.empty()) return jsonmembers::place_value(root_, nullptr, 0, std::move(v));
  return jsonmembers::place_value(root_, levels_.back().value, levels_.back().member, std::move(v));
}

// Whether a repeat in the innermost open map is one to note.
bool DomBuilder::counts_repeat() const {
  if (!repeats_.noted || repeated) return false;
  const std::size_t level = levels_.size() - 1;
  if (repeats_.outermost_only && level != 0) return false;
  if (level == 1 && !repeats_.allowed_under.empty() && levels_[0].value->is_object()) {
    const auto& outer = jsonmembers::members_of(*levels_[0].value);
    if (outer[levels_[0].member].first == repeats_.allowed_under) return false;
  }
  return true;
}

bool DomBuilder::key(Json::string_t& k) {
  Level& top = levels_.back();
  bool added = false;
  std::string name = repeats_.noted ? k : std::string();
  top.member = top.index.place(jsonmembers::members_of(*top.value), std::move(k), added);
  if (!added && counts_repeat()) {
    repeated = std::move(name);
    if (repeats_.stop) return false;
  }
  return true;
}

}  // namespace

JsonReading read_json(std::string_view text, const RepeatedKeys& repeats) {
  JsonReading out;
  DomBuilder builder(out.value, repeats);
  const bool read = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  out.repeated = std::move(builder.repeated);
  if (read) return out;
  out.value = Json(Json::value_t::discarded);
  out.error = std::move(builder.error);
  return out;
}

Json parse_or_discarded(std::string_view text) {
  if (nested_too_deep(text)) return Json(Json::value_t::discarded);
  return read_json(text).value;
}

std::expected<Json, std::string> parse_limited(std::string_view text) {
  if (nested_too_deep(text)) return std::unexpected(std::string(kTooDeepMessage));
  auto read = read_json(text);
  if (!read.error.empty()) return std::unexpected(std::move(read.error));
  return std::move(read.value);
}

namespace {

// Follows where a reader is in a document, to name the place it stopped.
class PathSax : public nlohmann::json_sax<Json> {
 public:
  explicit PathSax(std::size_t base) : base_(base) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    begin_value();
    open_.push_back({true, {}, 0, false});
    return true;
  }
  bool key(string_t& k) override {
    open_.back().key = k;
    open_.back().has_key = true;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    begin_value();
    open_.push_back({false, {}, 0, false});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    why = parse_error_text(e);
    // The place the reader stopped in: the value under the last key, the
    // next element, or (between a value and the next key) a key.
    std::string path;
    bool in_key = false;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      const Level& l = open_[i];
      bool last = i + 1 == open_.size();
      if (l.object) {
        if (last && !l.has_key) {
          in_key = true;
          break;
        }
        if (!path.empty()) path += '.';
        path += quoted_part(l.key);
        if (i == base_) top_key = l.key;
      } else {
        path += "[" + std::to_string(last ? l.elements : l.elements - 1) + "]";
      }
    }
    where = in_key ? (path.empty() ? "a key" : "a key of `" + path + "`") : (path.empty() ? "" : "`" + path + "`");
    return false;
  }

  std::string why;
  std::string where;
  std::string top_key;

 private:
  struct Level {
    bool object;
    std::string key;
    std::size_t elements;  // arrays: the elements begun so far
    bool has_key;          // objects: a key was read and its value not yet ended
  };
  void begin_value() {
    if (!open_.empty() && !open_.back().object) ++open_.back().elements;
  }
  bool value() {
    begin_value();
    end_value();
    return true;
  }
  void end_value() {
    if (!open_.empty() && open_.back().object) open_.back().has_key = false;
  }
  bool close() {
    open_.pop_back();
    end_value();
    return true;
  }
  std::size_t base_;
  std::vector<Level> open_;
};

}  // namespace

std::string unreadable_json(std::string_view text, std::string* top_key, int base) {
  PathSax sax(static_cast<std::size_t>(base));
  if (Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) return "";
  if (top_key) *top_key = sax.top_key;
  std::string at = sax.where.empty() ? "" : " at " + sax.where;
  if (sax.why.find("invalid string: surrogate") != std::string::npos)
    return "invalid text" + at + ": a lone surrogate (\\ud800-\\udfff) is not Unicode text";
  if (sax.why.find("ill-formed UTF-8") != std::string::npos) return "invalid text" + at + ": ill-formed UTF-8";
  return "invalid JSON" + at + ": " + sax.why;
}

}  // namespace zv
