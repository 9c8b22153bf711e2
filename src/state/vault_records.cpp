#include "state/vault_records.h"

#include <array>
#include <cstring>
#include <set>

#include "lib/utf8.h"

namespace zv::state::vault_records {

namespace {

constexpr int kMaxDepth = 128;

// A strict JSON scanner over one line. Strings are decoded; values of keys
// the record does not name are validated and skipped.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  bool eat(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }

  bool string(std::string& out) {
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    out.clear();
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ >= end_) return false;
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // raw control character
      if (p_ >= end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          utf8::append(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // An unsigned integer without fraction or exponent that fits `max`.
  bool unsigned_int(uint64_t& out, uint64_t max) {
    ws();
    const char* start = p_;
    bool is_float = false, negative = false;
    if (!number(is_float, negative)) return false;
    if (is_float || negative) return false;
    uint64_t v = 0;
    for (const char* q = start; q < p_; ++q) {
      uint64_t digit = static_cast<uint64_t>(*q - '0');
      if (v > (max - digit) / 10) return false;
      v = v * 10 + digit;
    }
    out = v;
    return true;
  }

  // The digits of an unsigned integer without fraction or exponent below
  // 2^128 (the widest time stamp a line may carry).
  bool unsigned_digits_128(std::string& out) {
    ws();
    const char* start = p_;
    bool is_float = false, negative = false;
    if (!number(is_float, negative)) return false;
    if (is_float || negative) return false;
    static constexpr std::string_view kMax = "340282366920938463463374607431768211455";
    std::string_view digits(start, static_cast<size_t>(p_ - start));
    if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return false;
    out.assign(digits);
    return true;
  }

  bool boolean(bool& out) {
    ws();
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': {
        std::string tmp;
        return string(tmp);
      }
      case '{': {
        ++p_;
        if (eat('}')) return true;
        std::string key;
        do {
          if (!string(key) || !eat(':') || !skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        ++p_;
        if (eat(']')) return true;
        do {
          if (!skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        bool f, n;
        return number(f, n);
      }
    }
  }

 private:
  bool literal(const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // JSON number grammar; a leading minus is reported, and "-0" counts as a
  // float the way the reader of this format treats it.
  bool number(bool& is_float, bool& negative) {
    is_float = false;
    negative = false;
    if (p_ < end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
      if (negative) is_float = true;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    return true;
  }

  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }


  const char* p_;
  const char* end_;
};

constexpr std::array<std::string_view, 13> kAuditKeys = {
    "schemaVersion",  "eventType",     "timestampMs", "deviceHash",   "authenticatorHash",
    "activeModelHash", "routeModelHash", "timestampHash", "payloadHash", "previousHash",
    "riskTier",       "approved",      "sealHash"};

int audit_key_index(std::string_view key) {
  for (size_t i = 0; i < kAuditKeys.size(); ++i)
    if (kAuditKeys[i] == key) return static_cast<int>(i);
  return -1;
}

bool read_audit_field(Scanner& s, int index, audit_vault::AuditEntry& e) {
  switch (index) {
    case 0: {
      uint64_t v;
      if (!s.unsigned_int(v, 255)) return false;
      e.schema_version = static_cast<uint8_t>(v);
      return true;
    }
    case 1: return s.string(e.event_type);
    case 2: {
      std::string digits;
      if (!s.unsigned_digits_128(digits)) return false;
      static constexpr std::string_view kU64Max = "18446744073709551615";
      if (digits.size() < kU64Max.size() || (digits.size() == kU64Max.size() && digits <= kU64Max)) {
        e.timestamp_ms = std::stoull(digits);
        e.timestamp_digits.clear();
      } else {
        e.timestamp_ms = UINT64_MAX;
        e.timestamp_digits = std::move(digits);
      }
      return true;
    }
    case 3: return s.string(e.device_hash);
    case 4: return s.string(e.authenticator_hash);
    case 5: return s.string(e.active_model_hash);
    case 6: return s.string(e.route_model_hash);
    case 7: return s.string(e.timestamp_hash);
    case 8: return s.string(e.payload_hash);
    case 9: return s.string(e.previous_hash);
    case 10: return s.string(e.risk_tier);
    case 11: return s.boolean(e.approved);
    case 12: return s.string(e.seal_hash);
  }
  return false;
}

}  // namespace

std::optional<audit_vault::AuditEntry> parse_audit_line(std::string_view line) {
  Scanner s(line);
  audit_vault::AuditEntry e;
  if (s.eat('{')) {
    uint32_t seen = 0;
    if (!s.eat('}')) {
      std::string key;
      do {
        if (!s.string(key) || !s.eat(':')) return std::nullopt;
        int index = audit_key_index(key);
        if (index < 0) {
          if (!s.skip_value(2)) return std::nullopt;
          continue;
        }
        if (seen & (1u << index)) return std::nullopt;
        seen |= 1u << index;
        if (!read_audit_field(s, index, e)) return std::nullopt;
      } while (s.eat(','));
      if (!s.eat('}')) return std::nullopt;
    }
    if (seen != (1u << kAuditKeys.size()) - 1) return std::nullopt;
  } else if (s.eat('[')) {
    for (int i = 0; i < static_cast<int>(kAuditKeys.size()); ++i) {
      if (i > 0 && !s.eat(',')) return std::nullopt;
      if (!read_audit_field(s, i, e)) return std::nullopt;
    }
    if (!s.eat(']')) return std::nullopt;
  } else {
    return std::nullopt;
  }
  s.ws();
  if (!s.at_end()) return std::nullopt;
  return e;
}

std::optional<std::vector<Json>> read_fields(std::string_view text, std::initializer_list<std::string_view> names) {
  bool duplicate = false;
  std::set<std::string> top_keys;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  if (nested_too_deep(text)) return std::nullopt;
  Json j = Json::parse(text.begin(), text.end(), cb, false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  std::vector<Json> out;
  if (j.is_object()) {
    for (auto name : names) {
      auto it = j.find(std::string(name));
      if (it == j.end()) return std::nullopt;
      out.push_back(*it);
    }
  } else if (j.is_array()) {
    if (j.size() != names.size()) return std::nullopt;
    for (auto& v : j) out.push_back(v);
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace zv::state::vault_records
