/*
 * Parses JSON text strictly and opens a value as a record whose fields are looked up by name. The
 * parser's events pass through a handler that tracks the keys of each open object, and its
 * exceptions become failed results. A record holds its own copy of the fields, whether they came
 * as an object or as an array.
 */
#include "services/json_record/json_record.h"

#include <set>

namespace zv::services::json_record {

namespace {

// Builds the document like the default parser while refusing a key that an
// object already holds.
class DuplicateCheckingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // With true the base throws on a syntax error, which is how parse_document gets the parser's
  // message.
  explicit DuplicateCheckingSax(Json& out) : Base(out, true) {}

  // Each open object has its own key set, so {"a":{"a":1}} passes while {"a":1,"a":2} is refused.
  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return Base::key(k);
  }

  std::optional<std::string> duplicate_;

 private:
  std::vector<std::set<std::string>> keys_;
};

// The parser's message without its "[json.exception...] " tag.
std::string parse_message(const std::exception& e) {
  std::string m = e.what();
  if (auto p = m.find("] "); m.rfind("[json.exception", 0) == 0 && p != std::string::npos) m = m.substr(p + 2);
  return m;
}

}  // namespace

Result<Json> parse_document(std::string_view text) {
  // The parser would skip a byte-order mark; a stored file must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  if (nested_too_deep(text)) return fail(std::string(kTooDeepMessage));
  Json out;
  DuplicateCheckingSax sax(out);
  try {
    // The last argument is strict mode: text left over after the first value is an error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok && sax.duplicate_) return fail("duplicate field `" + *sax.duplicate_ + "`");
    if (!ok) return fail("invalid JSON");
  } catch (const nlohmann::json::parse_error& e) {
    return fail(parse_message(e));
  } catch (const std::exception& e) {
    return fail(parse_message(e));
  }
  return out;
}

// An array may be shorter than `fields` but not longer: for fields a and b, [1] gives {"a":1} and
// leaves b absent.
Result<Record> Record::open(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields) {
  Record r;
  if (value.is_object()) {
    r.object_ = value;
    return r;
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                  " with " + std::to_string(fields.size()) + " elements");
    }
    r.object_ = Json::object();
    std::size_t i = 0;
    for (auto f : fields) {
      if (i >= value.size()) break;
      r.object_[std::string(f)] = value[i++];
    }
    return r;
  }
  return fail(jsonread::invalid_type(value, "struct " + std::string(name)));
}

// The pointer leads into this record and must not outlive it. A field holding null gives a pointer
// to that null, not nullptr.
const Json* Record::find(std::string_view key) const {
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

}  // namespace zv::services::json_record
