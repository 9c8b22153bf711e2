#include "state/audit_vault.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "lib/crypto.h"
#include "lib/fs_util.h"
#include "lib/json_read.h"

namespace zv::state::audit_vault {

namespace fs = std::filesystem;

std::string hash_text(std::string_view text) { return crypto::sha256_hex(text); }

std::mutex& chain_mutex() {
  static std::mutex mu;
  return mu;
}

Json entry_to_json(const AuditEntry& e) {
  Json j = Json::object();
  j["schemaVersion"] = e.schema_version;
  j["eventType"] = e.event_type;
  j["timestampMs"] = e.timestamp_ms;
  j["deviceHash"] = e.device_hash;
  j["authenticatorHash"] = e.authenticator_hash;
  j["activeModelHash"] = e.active_model_hash;
  j["routeModelHash"] = e.route_model_hash;
  j["timestampHash"] = e.timestamp_hash;
  j["payloadHash"] = e.payload_hash;
  j["previousHash"] = e.previous_hash;
  j["riskTier"] = e.risk_tier;
  j["approved"] = e.approved;
  j["sealHash"] = e.seal_hash;
  return j;
}

Json result_to_json(const AuditSealResult& r) {
  const AuditEntry& e = r.entry;
  Json j = Json::object();
  j["eventType"] = e.event_type;
  j["timestampMs"] = e.timestamp_ms;
  j["deviceHash"] = e.device_hash;
  j["authenticatorHash"] = e.authenticator_hash;
  j["activeModelHash"] = e.active_model_hash;
  j["routeModelHash"] = e.route_model_hash;
  j["timestampHash"] = e.timestamp_hash;
  j["payloadHash"] = e.payload_hash;
  j["previousHash"] = e.previous_hash;
  j["sealHash"] = e.seal_hash;
  j["chainPosition"] = r.chain_position;
  j["bytesWritten"] = r.bytes_written;
  return j;
}

Result<AuditSealRequest> request_from_json(const Json& j) {
  static const char* kFields[] = {"eventType",      "profileId",   "authenticatorHash", "activeModelHash",
                                  "routeModelHash", "payloadHash", "riskTier",          "approved"};
  Json obj = Json::object();
  if (j.is_array()) {
    if (j.size() > 8) return fail("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < j.size(); ++i) obj[kFields[i]] = j[i];
    if (j.size() < 8) {
      // Trailing optional fields may be left off only if none is required.
      if (j.empty()) return fail("invalid length 0, expected struct AuditSealRequest with 8 elements");
    }
  } else if (j.is_object()) {
    obj = j;
  } else {
    return fail(jsonread::invalid_type(j, "struct AuditSealRequest"));
  }
  AuditSealRequest r;
  auto opt_string = [&](const char* key, std::optional<std::string>& out) -> Status {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    auto s = jsonread::as_string(*it);
    if (!s) return fail(s.error());
    out = *s;
    return {};
  };
  auto et = obj.find("eventType");
  if (et == obj.end()) return fail("missing field `eventType`");
  auto ets = jsonread::as_string(*et);
  if (!ets) return fail(ets.error());
  r.event_type = *ets;
  for (auto [key, field] : {std::pair{"profileId", &r.profile_id}, std::pair{"authenticatorHash", &r.authenticator_hash},
                            std::pair{"activeModelHash", &r.active_model_hash},
                            std::pair{"routeModelHash", &r.route_model_hash}, std::pair{"payloadHash", &r.payload_hash},
                            std::pair{"riskTier", &r.risk_tier}}) {
    if (auto st = opt_string(key, *field); !st) return fail(st.error());
  }
  if (auto it = obj.find("approved"); it != obj.end() && !it->is_null()) {
    auto b = jsonread::as_bool(*it);
    if (!b) return fail(b.error());
    r.approved = *b;
  }
  return r;
}

namespace {

std::string today_key() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

uint64_t now_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string device_text() {
  const char* host = std::getenv("COMPUTERNAME");
  if (!host) host = std::getenv("HOSTNAME");
  return std::string("linux|x86_64|") + (host ? host : "unknown-device");
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // trim
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string last_seal_hash(const std::vector<std::string_view>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    Json j = parse_or_discarded(*it);
    if (!j.is_object()) continue;
    auto sh = j.find("sealHash");
    if (sh == j.end() || !sh->is_string()) continue;
    std::string s = sh->get<std::string>();
    if (s.size() == 64) return s;
  }
  return std::string(kEmptyChainHash);
}

}  // namespace

Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest req) {
  std::lock_guard lock(chain_mutex());
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data dir: " + dir.error());
  const std::string day = today_key();
  fs::path hot = *dir / "vault" / "hot";
  fs::path chain = hot / ("audit-chain-" + day + ".jsonl");
  fs::path anchor = hot / ("audit-anchor-" + day + ".bin");

  AuditEntry e;
  e.timestamp_ms = now_ms();
  std::vector<std::string_view> lines;
  std::string text;
  std::error_code ec;
  if (fs::exists(chain, ec)) {
    auto read = fsx::read_file(chain);
    if (!read) return fail("Failed to read audit chain for count: " + read.error());
    text = std::move(*read);
    lines = split_lines(text);
  }
  e.previous_hash = last_seal_hash(lines);
  e.device_hash = hash_text(device_text());
  e.event_type = req.event_type;
  e.authenticator_hash = req.authenticator_hash ? *req.authenticator_hash
                                                : hash_text(req.profile_id ? *req.profile_id : "local-unknown");
  e.active_model_hash = req.active_model_hash ? *req.active_model_hash : hash_text("model:none");
  e.route_model_hash = req.route_model_hash ? *req.route_model_hash : hash_text("route:local");
  e.payload_hash = req.payload_hash ? *req.payload_hash : hash_text("{}");
  e.timestamp_hash = hash_text(std::to_string(e.timestamp_ms));
  e.seal_hash = hash_text(e.device_hash + "|||" + e.authenticator_hash + "|||" + e.active_model_hash + "|||" +
                          e.route_model_hash + "|||" + e.timestamp_hash + "|||" + e.payload_hash + "|||" +
                          e.previous_hash + "|||" + e.event_type);
  e.risk_tier = req.risk_tier ? *req.risk_tier : "low";
  e.approved = req.approved.value_or(true);

  AuditSealResult result;
  result.entry = e;
  result.chain_position = lines.size();

  if (auto st = fsx::create_dirs(hot); !st) return fail("Failed to create audit directory: " + st.error());
  std::string line = dump_compact(entry_to_json(e));
  if (auto st = fsx::append_line(chain, line); !st) return fail("Failed to write audit chain: " + st.error());
  result.bytes_written = line.size() + 1;
  if (auto st = fsx::atomic_write(anchor, e.seal_hash); !st) return fail("Failed to write audit anchor: " + st.error());
  return result;
}

}  // namespace zv::state::audit_vault
