// Model records as read from the runtime and written to the interface, the
// loaded-model listing and the unload at shutdown.
#include <gtest/gtest.h>

#include "fakes/fake_runtime.h"
#include "services/ai_runtime/records.h"
#include "services/ai_runtime/unload.h"

namespace zv::services::ai_runtime {
namespace {

using testing::FakeRuntimeServer;
using testing::Script;

TEST(RuntimeRecords, ReadsAndRefusesReplies) {
  struct Case {
    std::string body;
    bool ok;
  };
  // A record may also come as an array of its fields in order: seven entries fit a loaded model,
  // two are too few. Unknown keys are ignored, but a repeated key is refused, inside details as
  // well. Only the name is required; a size must be a whole number of zero or more, so -1, 1.5 and
  // "1" fail. One bad entry refuses the whole listing, and so does text after the closing brace.
  const std::vector<Case> cases = {
      {R"({"models":[]})", true},
      {R"({"models":[{"name":"m1"}],"other":1})", true},
      {R"([[{"name":"m1"}]])", true},
      {R"({"models":[["m1",null,null,null,null,null,null]]})", true},
      {R"({"models":[["m1",null]]})", false},
      {R"({})", false},
      {R"({"models":{}})", false},
      {R"({"models":[{"model":"m1"}]})", false},
      {R"({"models":[{"name":"m1","size":-1}]})", false},
      {R"({"models":[{"name":"m1","size":1.5}]})", false},
      {R"({"models":[{"name":"m1","size":"1"}]})", false},
      {R"({"models":[{"name":"m1","details":5}]})", false},
      {R"({"models":[{"name":"m1","name":"m2"}]})", false},
      {R"({"models":[{"name":"m1","details":{"family":"a","family":"b"}}]})", false},
      {R"({"models":[{"name":"ok"},{"name":7}]})", false},
      {R"({"models":[]} x)", false},
      {"<html>hi</html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ps_response(c.body).has_value(), c.ok) << c.body;
}

// The second model arrives with its keys shuffled and an unknown "extra" in its details. It is
// written in the fixed order without the extra key, and each field that was absent comes out as
// null.
TEST(RuntimeRecords, WritesEveryKeyInDeclarationOrder) {
  auto loaded = read_ps_response(
      R"({"models":[{"name":"m1"},{"size_vram":3,"details":{"extra":1,"family":"llama"},"name":"m2","size":7}]})");
  ASSERT_TRUE(loaded);
  // Both entries are indexed below, so a shorter list has to stop the test here.
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ(dump_compact(to_json((*loaded)[0])),
            R"({"name":"m1","model":null,"size":null,"digest":null,"details":null,"expires_at":null,"size_vram":null})");
  EXPECT_EQ(dump_compact(to_json((*loaded)[1])),
            R"({"name":"m2","model":null,"size":7,"digest":null,"details":{"format":null,"family":"llama",)"
            R"("parameter_size":null,"quantization_level":null},"expires_at":null,"size_vram":3})");
  // An installed model has modified_at but neither expires_at nor size_vram. A details value of
  // null is accepted and written back just as if it had been absent.
  auto tags = read_tags_response(R"({"models":[{"name":"a","details":null,"modified_at":"t"}]})");
  ASSERT_TRUE(tags);
  EXPECT_EQ(dump_compact(to_json(tags->at(0))),
            R"({"name":"a","model":null,"modified_at":"t","size":null,"digest":null,"details":null})");
}

TEST(RuntimeRecords, LoadRuntimeModelsMapsABadReplyToInvalidHttp) {
  // The body is valid JSON under a 200 status but lacks the models key. The caller gets the same
  // error as for a broken HTTP reply and cannot tell the two apart.
  FakeRuntimeServer fake({{"GET /api/ps", Script::http(200, "{}")}});
  auto r = load_runtime_models(Endpoint{fake.port()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RuntimeProbeError::InvalidHttp);
}

// Builds a listing in the order given: "a" and "b" make {"models":[{"name":"a"},{"name":"b"}]},
// and no names make an empty array. Names go in unescaped, so they must not contain quotes or
// backslashes.
std::string ps_with(std::initializer_list<const char*> names) {
  std::string body = R"({"models":[)";
  bool first = true;
  for (auto n : names) {
    body += std::string(first ? "" : ",") + R"({"name":")" + n + R"("})";
    first = false;
  }
  return body + "]}";
}

// A failure does not stop the run: the first model times out and the four after it are still
// asked.
TEST(Unload, ClassifiesEachModelAndCounts) {
  // One model per outcome, in listing order; the first never answers.
  FakeRuntimeServer fake([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, ps_with({"slow", "good", "nojson", "notdone", "gone"}));
    // The name is searched for with its quotes, so it matches only as a complete JSON string in
    // the request body. A model matched by none of these tests, here "gone", gets the 404.
    if (r.body.find("\"slow\"") != std::string::npos) return Script().hold();
    if (r.body.find("\"good\"") != std::string::npos) return Script::http(200, R"({"done":true,"done_reason":"unload"})");
    if (r.body.find("\"nojson\"") != std::string::npos) return Script::http(200, "not json");
    // The text "true" is not the boolean true, so this reply parses but counts as not done.
    if (r.body.find("\"notdone\"") != std::string::npos) return Script::http(200, R"({"done":"true"})");
    return Script::http(404, R"({"error":"model not found"})");
  });
  Endpoint ep{fake.port()};
  // The unload requests have limits of their own, apart from the listing's. The short ones here
  // keep the model that never answers from holding up the test.
  ep.limits.unload = {500, 500};
  UnloadOutcome out = unload_loaded_models(ep);
  EXPECT_EQ(dump_compact(per_model_json(out)),
            R"([{"model":"slow","success":false,"error":"transport_error: Timeout"},)"
            R"({"model":"good","success":true,"error":null},)"
            R"({"model":"nojson","success":false,"error":"unparseable_response"},)"
            R"({"model":"notdone","success":false,"error":"not_done"},)"
            R"({"model":"gone","success":false,"error":"transport_error: InvalidHttp"}])");
  EXPECT_EQ(out.attempted, 5u);
  // Only "good" is unloaded; the five attempts split into one success and four failures.
  EXPECT_EQ(out.unloaded, 1u);
  EXPECT_EQ(out.failed, 4u);
  // A single time-out among the models is enough to set this for the whole run.
  EXPECT_TRUE(out.timed_out);
  auto reqs = fake.requests();
  // The listing comes first, then one request for each of the five models in listing order, which
  // puts "good" at index 2.
  ASSERT_EQ(reqs.size(), 6u);
  // A keep_alive of 0 with an empty prompt asks the runtime to drop the model at once without
  // generating anything.
  EXPECT_EQ(reqs[2].body, R"({"keep_alive":0,"model":"good","prompt":"","stream":false})");
  EXPECT_EQ(reqs[2].path, "/api/generate");
}

// A runtime that cannot be reached and one with nothing loaded give the same empty outcome. The
// refused connection is neither counted as a failure nor marked as a time-out.
TEST(Unload, NothingToDoWhenTheListingFailsOrIsEmpty) {
  UnloadOutcome down = unload_loaded_models(Endpoint{testing::unused_port()});
  EXPECT_TRUE(down.results.empty());
  EXPECT_EQ(down.attempted + down.unloaded + down.failed, 0u);
  EXPECT_FALSE(down.timed_out);
  FakeRuntimeServer fake({{"GET /api/ps", Script::http(200, R"({"models":[]})")}});
  UnloadOutcome none = unload_loaded_models(Endpoint{fake.port()});
  EXPECT_EQ(none.attempted, 0u);
  // The one request is the listing itself, so no unload was sent.
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace zv::services::ai_runtime
