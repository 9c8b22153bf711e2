// An answer quotes at most the start of what it was given: a request may
// carry megabytes, and its answer goes back whole to the page and into logs.
// Every command is driven with megabyte values in each argument it asks for,
// and no answer may be larger than a few kilobytes.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/vector_extension.h"
#include "base/fs_util.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/quoted.h"
#include "base/strict_reader.h"
#include "commands/dispatcher.h"
#include "fakes/fake_app.h"
#include "fakes/scoped_env.h"
#include "services/provider_defaults/provider_defaults.h"

namespace zv {
namespace {

using testing::FakeApp;

// Far below any oversized input, far above any honest error message.
constexpr size_t kBound = 4096;
const std::string kBig = std::string(1 << 20, 'x');

std::string answer_text(const CmdResult& r) { return dump_compact(r ? *r : r.error()); }

// The calls the issue names, each with its oversized value where the command
// reads it; the answer must be an error, bounded, quoting the value's start.
TEST(BoundedAnswers, NamedCommandsQuoteOnlyTheStartOfAValue) {
  FakeApp f;
  struct Case {
    std::string command;
    Json args;
  };
  const Json big(kBig);
  const std::vector<Case> cases = {
      {"vault_read_meta_for_date", {{"date", big}}},
      {"vault_read_audit_tail_for_date", {{"date", big}, {"limit", 5}}},
      {"vault_read_interaction_tail_for_date", {{"date", big}, {"limit", 5}}},
      {"export_vault_zip", {{"monthKey", big}}},
      {"export_audit_vault_batch_pdf", {{"monthKey", big}}},
      {"get_legal_asset_url", {{"doc", big}}},
      {"privacy_filter_delete_sidecar_cache", {{"target", big}}},
      {"privacy_filter_delete_sidecar_cache", {{"target", "regional:" + kBig}}},
      {"provider_defaults_set_global",
       {{"request", {{"profileId", "p1"}, {"scope", big}, {"selection", nullptr}}}}},
      {"external_chat_start",
       {{"request",
         {{"turnId", "t1"}, {"profileId", "p1"}, {"providerId", big}, {"model", "m"}, {"messages", Json::array()}}}}},
      {"external_search", {{"request", {{"profileId", "p1"}, {"providerId", big}, {"query", "q"}}}}},
      {"ai_runtime_hf_delete_model",
       {{"request", {{"modelId", big}, {"hfRepoId", "a/b"}, {"displayName", "d"}}}}},
      {"ai_runtime_hf_delete_model",
       {{"request", {{"modelId", "m"}, {"hfRepoId", big}, {"displayName", "d"}}}}},
      {"start_inference_stream",
       {{"request",
         {{"requestId", "r1"}, {"model", "m"}, {"protocol", big}, {"messages", Json::array()}}}}},
      {"start_inference_stream",
       {{"request",
         {{"requestId", "r1"},
          {"model", "m"},
          {"protocol", "chat"},
          {"messages", Json::array({{{"role", big}, {"content", "c"}}})}}}}},
      {"privacy_filter_scrub",
       {{"request", {{"messages", Json::array({{{"role", big}, {"content", "c"}}})}}}}},
      {"personas_overrides_write", {{"raw", "{\"a\": \"" + kBig}}},
      {"personas_overrides_write", {{"raw", "[" + kBig + "]"}}},
      {"rag_update_meta", {{"id", "corpus_00000001"}, {"metaRaw", "{\"a\": \"" + kBig}}},
      {"rag_update_meta", {{"id", "corpus_00000001"}, {"metaRaw", "[" + kBig + "]"}}},
      {"sessions_load", {{"id", big}, {"scope", "active"}}},
      {"sessions_load", {{"id", "s1"}, {"scope", big}}},
  };
  ASSERT_TRUE(register_vector_extension()) << "vec0.so beside the test binary";
  auto corpus = f.call("rag_create_corpus", {{"id", "corpus_00000001"}, {"metaRaw", R"({"embedDim":4,"embedModel":"m"})"}});
  ASSERT_TRUE(corpus) << answer_text(corpus);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + dump_compact(c.args).substr(0, 120));
    auto r = f.call(c.command, c.args);
    std::string text = answer_text(r);
    EXPECT_LE(text.size(), kBound) << text.substr(0, 400);
  }
}

TEST(BoundedAnswers, NamesAndKeysAreQuotedInPart) {
  FakeApp f;
  // An unknown command of 100,000 characters.
  const std::string name(100'000, 'n');
  auto unknown = f.call(name);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Json("Command " + quoted_part(name) + " not found"));
  EXPECT_LE(answer_text(unknown).size(), 300u);
  // The key of a too-deep argument, and of one that does not read.
  const std::string key(100'000, 'k');
  std::string deep = "{\"" + key + "\":" + std::string(600, '[') + std::string(600, ']') + "}";
  auto refusal = Dispatcher::args_refusal("sessions_load", parse_ipc_args(deep));
  ASSERT_TRUE(refusal);
  EXPECT_LE(dump_compact(*refusal).size(), 400u) << dump_compact(*refusal).substr(0, 400);
  auto unreadable = Dispatcher::args_refusal("sessions_load", parse_ipc_args("{\"" + key + "\":\"\\ud800\"}"));
  ASSERT_TRUE(unreadable);
  EXPECT_LE(dump_compact(*unreadable).size(), 700u) << dump_compact(*unreadable).substr(0, 400);
  // A repeated key of a record.
  auto repeated = strict::parse_refusing_repeats("{\"" + key + "\":1,\"" + key + "\":2}", "");
  ASSERT_FALSE(repeated);
  EXPECT_LE(repeated.error().size(), 300u);
  // The reader's own message names the token it stopped in.
  auto parsed = parse_limited("[\"" + kBig);
  ASSERT_FALSE(parsed);
  EXPECT_LE(parsed.error().size(), 400u) << parsed.error().substr(0, 400);
  EXPECT_NE(parsed.error().find("last read: '\"xxx"), std::string::npos) << parsed.error().substr(0, 400);
}

// A number of megabytes is quoted by the rule of every value, as the page
// sends it (a text the arguments are read from) and where a command reads a
// line of its own: the reader's message names the number it stopped in
// ("number overflow parsing '999…'"), and a float is named by its digits.
TEST(BoundedAnswers, NumbersAreQuotedInPart) {
  FakeApp f;
  const std::string mib10(10u << 20, '9');
  const std::string digits100k(100'000, '9');
  const std::string digits900k(900'000, '9');
  struct Case {
    std::string command;
    std::string args;  // the arguments' text
    std::size_t digits;
  };
  const Case cases[] = {
      {"audit_vault_read_tail", R"({"limit":)" + digits100k + "}", digits100k.size()},
      {"audit_vault_read_tail", R"({"limit":)" + mib10 + "}", mib10.size()},
      {"audit_vault_read_tail", R"({"limit":-)" + digits100k + "}", digits100k.size() + 1},
      {"sessions_append", R"({"content":)" + mib10 + "}", mib10.size()},
      {"sessions_append",
       R"({"id":"session_000000000001","line":)" + dump_compact(Json(R"({"content":)" + mib10 + "}")) + "}",
       mib10.size()},
      {"interaction_log_append",
       R"({"jsonLine":)" + dump_compact(Json(R"({"schemaVersion":1,"timestampMs":)" + digits900k + "}")) + "}",
       digits900k.size()},
      {"interaction_log_append", R"({"jsonLine":"{}","timestampMs":)" + digits900k + "}", digits900k.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.substr(0, 80));
    auto parsed = parse_ipc_args(c.args);
    auto refusal = Dispatcher::args_refusal(c.command, parsed);
    std::string text = refusal ? dump_compact(*refusal) : answer_text(f.call(c.command, parsed.value));
    EXPECT_LE(text.size(), kBound) << text.substr(0, 400);
    EXPECT_NE(text.find(std::string(kQuotedBytes - 1, '9') + "\u2026 (" + std::to_string(c.digits) + " bytes)"),
              std::string::npos)
        << text.substr(0, 400);
  }
  // Read back as a value, a float is named by its digits, all 309 of them
  // before its point, and quoted by the same rule.
  auto wide = jsonread::as_u32(Json(1e308));
  ASSERT_FALSE(wide);
  EXPECT_TRUE(wide.error().starts_with("invalid type: floating point `1000000000000000010979063629440455417404923"))
      << wide.error();
  EXPECT_TRUE(wide.error().ends_with("… (311 bytes)`, expected u32")) << wide.error();
}

// A megabyte text that carries the key it was given under, so that a copy
// kept on disk names the field it came from.
std::string big(const std::string& key) { return "<" + key + ">" + kBig; }
bool is_big(const Json& v) { return v.is_string() && v.get_ref<const std::string&>().size() > kBig.size(); }

// The keys whose megabyte text a file below `root` holds.
std::set<std::string> stored_keys(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> keys;
  const std::string run(4096, 'x');
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto text = fsx::read_file(it->path());
    if (!text) continue;
    for (auto at = text->find(run); at != std::string::npos; at = text->find(run, at)) {
      auto close = text->rfind('>', at);
      auto open = close == std::string::npos ? close : text->rfind('<', close);
      keys.insert(close + 1 == at && open != std::string::npos ? text->substr(open + 1, close - open - 1) : "?");
      at = text->find_first_not_of('x', at);
    }
  }
  return keys;
}

// Every command, its arguments found from its own errors: a missing key or
// field is given a megabyte text, a text where a map, list, number or flag is
// wanted becomes one, until the command answers otherwise. Every answer on the
// way must be bounded.
struct Probe {
  Json args = Json::object();
  std::vector<std::string> last;  // path of the value set last
};

Json* at(Json& root, const std::vector<std::string>& path) {
  Json* j = &root;
  for (const auto& p : path) {
    if (j->is_array()) j = &(*j)[0];
    else j = &(*j)[p];
  }
  return j;
}

// A well-formed value for a field a command checks before it reads the
// others, so the megabyte texts reach those too. Paths and links are never
// given: a call that then succeeded would write or open them.
const std::map<std::string, Json>& plausible_values() {
  static const std::map<std::string, Json> values = {
      {"id", "session_000000000001"},  {"sessionId", "session_000000000001"}, {"turnId", "turn_0001"},
      {"requestId", "r1"},             {"profileId", "p1"},                   {"providerId", "openai"},
      {"modelId", "m1"},               {"registryTag", "llama3:8b"},          {"hfRepoId", "org/repo"},
      {"date", "2026-01-02"},          {"monthKey", "2026-01"},               {"scope", "active"},
      {"format", "txt"},               {"locale", "en"},                      {"protocol", "chat"},
      {"role", "user"},                {"target", "deberta"},                 {"keyName", "k1"},
      {"model", "m1"},                 {"doc", "about"},
  };
  return values;
}

// Replaces the first megabyte text under a key with a well-formed value;
// false when none is left to replace.
bool give_plausible(Json& j) {
  if (j.is_array()) {
    for (auto& v : j)
      if (give_plausible(v)) return true;
    return false;
  }
  if (!j.is_object()) return false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto known = plausible_values().find(it.key());
    if (is_big(*it) && known != plausible_values().end()) {
      *it = known->second;
      return true;
    }
    if (give_plausible(*it)) return true;
  }
  return false;
}

// The next arguments to try after `error`, or false when the error leads no
// further. With `plausible`, a value the command refused is given a
// well-formed one when nothing else leads on.
bool next_args(Probe& p, const std::string& error, bool plausible) {
  static const std::regex arg_key("^invalid args `([^`]+)` for command `[^`]+`: (.*)$");
  static const std::regex missing_key("missing required key (\\S+)$");
  static const std::regex missing_field("missing field `([^`]+)`");
  std::smatch m;
  if (!std::regex_search(error, m, arg_key)) return plausible && give_plausible(p.args);
  const std::string key = m[1];
  const std::string why = m[2];
  std::smatch w;
  if (std::regex_search(why, w, missing_key)) {
    if (p.args.contains(key)) return false;
    p.args[key] = big(key);
    p.last = {key};
    return true;
  }
  if (std::regex_search(why, w, missing_field)) {
    // The field belongs to the map set last, or to the one holding the value
    // set last.
    std::vector<std::string> parent = p.last;
    if (!at(p.args, parent)->is_object() && !at(p.args, parent)->is_array()) parent.pop_back();
    if (parent.empty() || parent.front() != key) parent = {key};
    Json* holder = at(p.args, parent);
    if (holder->is_array()) {
      if (holder->empty()) holder->push_back(Json::object());
      holder = &(*holder)[0];
      parent.push_back("0");
    }
    if (!holder->is_object() || holder->contains(std::string(w[1]))) return false;
    (*holder)[std::string(w[1])] = big(w[1]);
    parent.push_back(w[1]);
    p.last = parent;
    return true;
  }
  if (why.starts_with("invalid type: string") && !p.last.empty()) {
    Json* v = at(p.args, p.last);
    if (!v->is_string()) return false;
    if (why.find("expected a sequence") != std::string::npos || why.find("expected a list") != std::string::npos) {
      *v = Json::array({Json::object()});
    } else if (why.find("map") != std::string::npos || why.find("struct") != std::string::npos ||
               why.find("object") != std::string::npos) {
      *v = Json::object();
    } else if (why.find("bool") != std::string::npos) {
      *v = true;
    } else if (why.find("expected") != std::string::npos) {
      *v = 1;
    } else {
      return false;
    }
    return true;
  }
  return plausible && give_plausible(p.args);
}

// The same calls, and what they keep: a megabyte id or name is refused, so
// nothing of it is stored; only the texts a command keeps as they come (a
// chat line, a stored record's text, the password's hash) may be kept whole.
TEST(BoundedAnswers, EveryCommandWithMegabyteArguments) {
  const std::set<std::string> kept_whole = {"line", "jsonLine", "raw", "metaRaw"};
  // Commands that hand a folder or link to the desktop, or end the process.
  const std::set<std::string> skipped = {"app_shutdown_safely", "reveal_audit_vault_dir"};
  // Commands that, given well-formed values, would go out to a network.
  const std::set<std::string> no_plausible = {"ai_runtime_pull_model", "ai_runtime_hf_pull_model"};
  // Success answers that carry what was asked for: the new profile's state
  // with its name, the scrubbed text, the sealed record, the target warmed.
  const std::set<std::string> echoes = {"create_local_profile", "privacy_filter_scrub", "privacy_filter_seal_event",
                                        "seal_audit_event", "privacy_filter_warmup_injection_guard"};
  Dispatcher d;
  register_all_commands(d);
  for (const auto& c : d.commands()) {
    if (skipped.contains(c.name)) continue;
    SCOPED_TRACE(c.name);
    FakeApp f;
    testing::ScopedEnv appdata("APPDATA", (f.root() / "appdata").string());
    services::provider_defaults::detail::reset_cache();
    Probe p;
    for (int step = 0; step < 40; ++step) {
      auto r = f.call(c.name, p.args);
      std::string text = answer_text(r);
      if (r && echoes.contains(c.name)) break;
      EXPECT_LE(text.size(), kBound) << (r ? "ok" : "error") << " after " << dump_compact(p.args).substr(0, 300)
                                     << ": " << text.substr(0, 300);
      if (r || !r.error().is_string() || !next_args(p, r.error().get<std::string>(), !no_plausible.contains(c.name))) break;
    }
    for (const auto& key : stored_keys(f.root())) {
      EXPECT_TRUE(kept_whole.contains(key)) << "a megabyte `" << key << "` kept on disk, after "
                                            << dump_compact(p.args).substr(0, 300);
    }
    services::provider_defaults::detail::reset_cache();
  }
}

}  // namespace
}  // namespace zv
