/*
 * Turns one clock into UTC day keys and keeps the last recorded key in a small JSON file. Time
 * runs from now() through now_ms() and a day count to the key, so a clock given to set_clock()
 * moves today_utc() and write_today() together. read() takes the file back through parse_state()
 * and folds every failure into none, so its caller cannot tell a missing file from a malformed
 * one. parse_date() is not applied to the stored key on either path.
 */
#include "state/vault_chrono.h"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "base/civil_date.h"
#include "base/fs_util.h"
#include "base/json.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "state/vault_files.h"
#include "state/vault_rollover.h"
#include "state/vault_text.h"

namespace zv::state::vault_chrono {

namespace {
// Shared by all threads, hence atomic; null selects the system clock.
std::atomic<ClockFn> g_clock{nullptr};
}  // namespace

void set_clock(ClockFn clock) { g_clock.store(clock); }

std::chrono::system_clock::time_point now() {
  // Loaded once, so the pointer tested is the one called even when set_clock() runs in between.
  ClockFn c = g_clock.load();
  return c ? c() : std::chrono::system_clock::now();
}

uint64_t now_ms() {
  auto since = now().time_since_epoch();
  // A negative count cast to uint64_t would wrap to a huge time stamp, and so to a day key far in
  // the future.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string day_key_from_days(uint64_t days) {
  auto date = civil::from_days(static_cast<int64_t>(days));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  return buf;
}

// Integer division drops the time of day: 86'399'999 gives day 0, 1970-01-01, and 86'400'000 gives
// day 1, 1970-01-02.
std::string day_key_from_ms(uint64_t ms) { return day_key_from_days(ms / 86'400'000ULL); }

std::string today_utc() { return day_key_from_ms(now_ms()); }

namespace {

// A decimal integer with an optional leading sign, as the key's fields allow.
template <class Int>
std::optional<Int> read_int(std::string_view s, bool allow_minus) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  // A plus passes in every field, so "+5" reads as month 5; a minus passes only where allow_minus
  // is set.
  if (s.front() == '+' || (allow_minus && s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // from_chars would accept a second minus and stop without error at a stray character, so "+-5"
  // and "1x" have to be refused here.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc()) return std::nullopt;
  if (neg) v = -v;
  // Checked in 64 bits before the cast, which would otherwise wrap a value too large for Int.
  if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
      v > static_cast<int64_t>(std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(v);
}

}  // namespace

std::optional<Date> parse_date(std::string_view t) {
  // The length is tested first, which keeps both indexes in range. "-001-02-30" passes as year -1,
  // month 2, day 30.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto y = read_int<int32_t>(t.substr(0, 4), true);
  auto m = read_int<uint32_t>(t.substr(5, 2), false);
  auto d = read_int<uint32_t>(t.substr(8, 2), false);
  if (!y || !m || !d) return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return Date{*y, *m, *d};
}

Result<std::filesystem::path> chrono_path(AppHandle& app) {
  ZV_TRY(root, vault_rollover::vault_root(app));
  return root / "chrono_state.json";
}

Status write_today(AppHandle& app) {
  ZV_TRY(path, chrono_path(app));
  if (auto st = vault_files::create_vault_dirs(app, path.parent_path()); !st)
    return fail("Failed to create vault dir: " + st.error());
  Json j = Json::object();
  j["schema_version"] = 1;
  j["last_seen_date"] = today_utc();
  if (auto st = fsx::atomic_write(path, dump_pretty(j)); !st) return fail("Failed to write chrono state: " + st.error());
  return {};
}

std::optional<ChronoState> parse_state(std::string_view text) {
  static const strict::Record kChronoState{"ChronoState", {
                                                              strict::required("schema_version", strict::u8()),
                                                              strict::required("last_seen_date", strict::string()),
                                                          }};
  if (!utf8::is_valid(text)) return std::nullopt;
  auto rec = strict::read_file(kChronoState, text);
  if (!rec) return std::nullopt;
  return ChronoState{rec->at("schema_version").get<uint8_t>(), rec->at("last_seen_date").get<std::string>()};
}

std::optional<ChronoState> read(AppHandle& app) {
  auto path = chrono_path(app);
  if (!path) return std::nullopt;
  std::error_code ec;
  // With an error code, exists() reports a failed lookup as false instead of throwing.
  if (!std::filesystem::exists(*path, ec)) return std::nullopt;
  auto text = fsx::read_file(*path);
  if (!text) return std::nullopt;
  return parse_state(*text);
}

}  // namespace zv::state::vault_chrono
