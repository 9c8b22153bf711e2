// A map built key by key from keys that come from outside: a key given again
// keeps the place it first took and the value given last, as the library's
// own map[key] = value keeps it, and so does every place that builds such a
// map from a text or a record it was handed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_members.h"
#include "services/external_http/http.h"
#include "services/rag_engine/corpora.h"

namespace zv {
namespace {

using Puts = std::vector<std::pair<std::string, int>>;

// Keys k0, k1, … : past the first few an Index finds them by hash.
Puts numbered(int n) {
  Puts out;
  for (int i = 0; i < n; ++i) out.emplace_back("k" + std::to_string(i), i);
  return out;
}

TEST(JsonMembers, ARepeatedKeyKeepsItsPlaceAndTakesTheLaterValue) {
  struct Case {
    const char* name;
    Puts puts;
  };
  Puts past_scan = numbered(20);
  past_scan.insert(past_scan.end(), {{"k3", 103}, {"k19", 119}, {"k3", 203}});
  const Case cases[] = {
      {"a key given twice among few", {{"a", 1}, {"b", 2}, {"a", 3}}},
      {"a key given three times", {{"a", 1}, {"a", 2}, {"a", 3}}},
      {"keys found by hash", past_scan},
  };
  for (const auto& c : cases) {
    jsonmembers::MapBuilder built;
    Json library = Json::object();
    for (const auto& [key, value] : c.puts) {
      built[key] = value;
      library[key] = value;
    }
    const Json got = std::move(built).take();
    EXPECT_EQ(got.dump(), library.dump()) << c.name;  // in order, not only equal
  }
}

TEST(JsonMembers, EveryMapBuiltFromOutsideKeepsTheLaterOfRepeatedKeys) {
  std::string filler;
  for (int i = 0; i < 20; ++i) filler += "\"note" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string nul_key("t\0", 2);
  const std::string replacement = "t\xEF\xBF\xBD";
  auto meta = [](const std::string& text) {
    auto fields = services::rag_engine::corpora::parse_meta(text);
    return fields ? std::to_string(fields->embed_dim) + " " + fields->embed_model : "refused: " + fields.error();
  };
  auto schema = [](const std::string& first, const std::string& second) {
    Json properties = Json::object();
    properties[first] = 1;
    properties[second] = 2;
    return Json::parse(services::external_http::outgoing_body(Json{{"properties", properties}})).dump();
  };
  struct Case {
    const char* name;
    std::function<std::string()> read;
    std::string want;
  };
  const Case cases[] = {
      {"a corpus's meta, its dimension", [&] { return meta(R"({"embedDim":"three","embedModel":"m","embedDim":3})"); },
       "3 m"},
      {"a corpus's meta, its model", [&] { return meta(R"({"embedDim":3,"embedModel":" ","embedModel":"nomic"})"); },
       "3 nomic"},
      {"a corpus's meta of many keys",
       [&] { return meta("{\"embedDim\":2," + filler + "\"embedModel\":\"m\",\"embedDim\":5}"); }, "5 m"},
      {"a tool schema's keys told apart by a NUL", [&] { return schema(nul_key, replacement); },
       Json{{"properties", {{replacement, 2}}}}.dump()},
      {"the same keys the other way round", [&] { return schema(replacement, nul_key); },
       Json{{"properties", {{replacement, 2}}}}.dump()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.want) << c.name;
}

}  // namespace
}  // namespace zv
