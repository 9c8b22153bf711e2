/*
 * Turns passwords into Argon2 strings and checks passwords against stored ones. Hashing runs the
 * password through compute with the default costs and joins settings, salt and output into text.
 * Checking takes two steps: parse splits the text by syntax alone, then verify interprets the
 * fields, bounds the costs and recomputes the output. Both directions share compute and the
 * unpadded Base64 helpers.
 */
#include "state/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <charconv>

#include "base/crypto.h"
#include "base/utf8.h"

namespace zv::state::password_hash {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Relies on letters and digits being contiguous, as in ASCII. The -1 for a foreign character is
// what is_param_value and b64_decode test for.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_ident(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool is_param_value(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (b64_value(c) < 0 && c != '.' && c != '-') return false;
  }
  return true;
}

// Accepts one spelling per number: "0" passes, while "", "02", "+2" and "2x" fail, and so does
// 4294967296, which from_chars reports as out of range.
std::optional<uint32_t> parse_decimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// An aggregate with type first, so Settings s{Argon2_id} picks the variant and leaves the rest at
// the defaults that verify needs for absent parameters.
struct Settings {
  argon2_type type;
  uint32_t version = ARGON2_VERSION_13;
  uint32_t m = kMemoryKib, t = kPasses, p = kLanes;
  std::vector<uint8_t> ad;
};

Result<std::vector<uint8_t>> compute(const Settings& s, std::string_view password, const std::vector<uint8_t>& salt,
                                     size_t out_len) {
  std::vector<uint8_t> out(out_len);
  // argon2_context takes pointers to non-const data, so the inputs are copied first; the password
  // copy is also one that can be wiped afterwards.
  std::string pwd(password);
  std::vector<uint8_t> salt_copy = salt;
  std::vector<uint8_t> ad = s.ad;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = salt_copy.data();
  ctx.saltlen = static_cast<uint32_t>(salt_copy.size());
  ctx.ad = ad.empty() ? nullptr : ad.data();
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = s.t;
  ctx.m_cost = s.m;
  ctx.lanes = s.p;
  // Lanes shape the result, threads only the way it is computed, so one thread gives the same
  // output for any lane count.
  ctx.threads = 1;
  ctx.version = s.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, s.type);
  // Comes before the test of rc, so the copy is wiped on failure too.
  OPENSSL_cleanse(pwd.data(), pwd.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return out;
}

}  // namespace

// acc takes bytes in from the right and bits counts those not yet written. A single 0xFF first
// gives 63, "/"; its last two bits shifted left by 4 give 48, "w", so the text is "/w".
std::string b64_encode(const uint8_t* data, size_t len) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

std::optional<std::vector<uint8_t>> b64_decode(std::string_view text) {
  // One leftover character carries 6 bits, too few for a byte, so no encoded text has such a
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Only the canonical encoding: leftover bits must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Result<std::string> hash_with_salt(std::string_view password, const std::vector<uint8_t>& salt) {
  Settings s{Argon2_id};
  ZV_TRY(out, compute(s, password, salt, 32));
  // v=19 is the decimal form of 0x13, the version Settings starts with; the two must change
  // together, or verify would recompute with another version.
  return "$argon2id$v=19$m=" + std::to_string(kMemoryKib) + ",t=" + std::to_string(kPasses) +
         ",p=" + std::to_string(kLanes) + "$" + b64_encode(salt.data(), salt.size()) + "$" +
         b64_encode(out.data(), out.size());
}

Result<std::string> hash_new(std::string_view password) { return hash_with_salt(password, crypto::random_bytes(16)); }

// i walks the fields from left to right. Version, parameters, salt and hash may each be absent,
// but those present must come in that order.
Result<Phc> parse(std::string_view text) {
  if (text.empty() || text[0] != '$') return fail("PHC string must start with `$`");
  auto fields = utf8::split(text.substr(1), '$');
  size_t i = 0;
  Phc phc;
  if (!is_ident(fields[i])) return fail("invalid algorithm identifier");
  phc.algorithm = std::string(fields[i++]);
  if (i < fields.size() && fields[i].starts_with("v=")) {
    auto v = parse_decimal(fields[i].substr(2));
    if (!v) return fail("invalid version");
    phc.version = *v;
    ++i;
  }
  // An "=" tells a parameter list from a salt, because is_param_value admits no "=" in a salt.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    for (auto pair : utf8::split(fields[i], ',')) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) return fail("parameter without a value");
      auto name = pair.substr(0, eq), value = pair.substr(eq + 1);
      if (!is_ident(name) || !is_param_value(value)) return fail("invalid parameter");
      for (const auto& [seen, unused] : phc.params) {
        if (seen == name) return fail("duplicate parameter `" + std::string(name) + "`");
      }
      phc.params.emplace_back(std::string(name), std::string(value));
    }
    ++i;
  }
  if (i < fields.size()) {
    // The salt stays text here, as its syntax also admits "." and "-"; verify decodes it and
    // refuses those.
    if (fields[i].empty() || fields[i].size() > 64 || !is_param_value(fields[i])) return fail("invalid salt");
    phc.salt_b64 = std::string(fields[i++]);
  }
  if (i < fields.size()) {
    auto hash = b64_decode(fields[i]);
    if (!hash || hash->empty()) return fail("invalid hash encoding");
    phc.hash = std::move(*hash);
    ++i;
  }
  if (i < fields.size()) return fail("too many fields");
  return phc;
}

bool verify(const Phc& phc, std::string_view password) {
  if (!phc.salt_b64 || !phc.hash) return false;
  Settings s{Argon2_id};
  if (phc.algorithm == "argon2id") s.type = Argon2_id;
  else if (phc.algorithm == "argon2i") s.type = Argon2_i;
  else if (phc.algorithm == "argon2d") s.type = Argon2_d;
  else return false;
  if (phc.version) {
    if (*phc.version != ARGON2_VERSION_10 && *phc.version != ARGON2_VERSION_13) return false;
    s.version = *phc.version;
  }
  for (const auto& [name, value] : phc.params) {
    if (name == "m" || name == "t" || name == "p") {
      auto v = parse_decimal(value);
      if (!v) return false;
      (name == "m" ? s.m : name == "t" ? s.t : s.p) = *v;
    } else if (name == "keyid") {
      // An identifier of the key, not an input of the hash.
      auto id = b64_decode(value);
      if (!id || id->size() > 8) return false;
    } else if (name == "data") {
      auto ad = b64_decode(value);
      if (!ad || ad->size() > 32) return false;
      s.ad = std::move(*ad);
    } else {
      return false;
    }
  }
  // Must come before compute, so the stored costs are bounded before Argon2 allocates anything. p
  // is bounded before it is multiplied, so 8 * p is at most 128 and cannot wrap; with p=4, m must
  // be at least 32.
  if (s.t < 1 || s.t > kMaxPasses || s.p < 1 || s.p > kMaxLanes || s.m < 8 * s.p || s.m > kMaxMemoryKib) return false;
  auto salt = b64_decode(*phc.salt_b64);
  // Argon2 itself refuses a salt under 8 bytes; compute then fails and the answer is false.
  if (!salt || salt->size() > 64) return false;
  if (phc.hash->size() < 10 || phc.hash->size() > 64) return false;
  // The stored hash sets the output length, since Argon2 mixes the length into the result and a
  // longer output is no extension of a shorter one.
  auto out = compute(s, password, *salt, phc.hash->size());
  if (!out) return false;
  return crypto::constant_time_equal(std::string_view(reinterpret_cast<const char*>(out->data()), out->size()),
                                     std::string_view(reinterpret_cast<const char*>(phc.hash->data()), phc.hash->size()));
}

}  // namespace zv::state::password_hash
