/*
 * Checks how a stored chat transcript becomes a text or PDF export, from single lines up to
 * finished files. The first tests call the date and line parsers directly with tables of inputs.
 * The fixture tests go through the app's commands: lines are appended or a transcript file is
 * written, an export command runs with a destination under the app's root, and its answer is
 * compared with the file it left. PDFs are read back as text so that both formats can be searched
 * for what they must hold. Transcripts build up within a test, so the order of appends and exports
 * decides the counts expected.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/sessions/export.h"
#include "fakes/fake_app.h"
#include "fakes/pdf_tools.h"
#include "fakes/session_export_request.h"
#include "base/app_version.h"
#include "base/fs_util.h"

namespace zv::commands::sessions {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zv::testing::FakeApp;
using zv::testing::PdfFile;

TEST(SessionExportTime, CreatedAtIsCutByBytePositionAndReadAsUtc) {
  struct Case {
    const char* text;
    // Milliseconds since 1970. Zero stands both for a text that can't be read and for a moment
    // before the epoch, as the result is unsigned.
    uint64_t want;
  } cases[] = {
      {"2024-05-06T07:08:09Z", 1714979289000},
      {"2024-05-06T07:08:09+07:00", 1714979289000},
      {"2024-05-06 07:08:09.999", 1714979289000},
      {"2024-02-30T00:00:00Z", 1709251200000},  // the same as March 1st
      {"2024-03-01T00:00:00Z", 1709251200000},
      {"1970-01-01T00:00:01Z", 1000},
      {"1969-12-31T23:59:59Z", 0},
      {"2024-05-06T07:08:0", 0},    // 18 bytes
      {"2024-5-06T07:08:09Z", 0},   // pieces no longer line up
      {"+202-05-06T07:08:09Z", 0},  // year 202 is before the epoch
      {"2024-+5-06T07:08:09Z", 1714979289000},
      {"2024-05-06T07:08:\u00e99", 0},  // a piece that cuts a character
      {"-001-05-06T07:08:09Z", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(created_at_ms(c.text), c.want) << c.text;
  EXPECT_EQ(ymd_to_days(1970, 1, 1), 0);
  // 30 years of 365 days are 10950, the leap days of 1972 to 1996 add 7, and January and February
  // of 2000 add 31 + 29, which gives 11017. The leap day of 2000 itself is counted, although 2000
  // is a century year.
  EXPECT_EQ(ymd_to_days(2000, 3, 1), 11017);
  // Year 0 exists in this count: January 1st of year 0 is day -719528, so the last day of year -1
  // is one less. This guards the division of negative years, which must round down and not towards
  // zero.
  EXPECT_EQ(ymd_to_days(-1, 12, 31), -719529);
}

// Fields of the wrong type fall back to defaults and don't make a line unreadable: a role of 5
// becomes "system" and a content of 7 becomes empty. An empty role is a string and stays empty,
// while an empty model or persona counts as absent.
TEST(SessionExportLines, EachLineBecomesOneMessageWithDefaults) {
  struct Case {
    const char* line;
    std::string role;  // "unreadable": carried as stored, with why
    // A timestampMs that is an unsigned integer wins over createdAt, even when it is 0. 1.0 and -1
    // are not unsigned integers, so createdAt is used instead. 18446744073709551615 is the largest
    // value that fits; one more no longer does and, with no createdAt beside it, gives 0.
    uint64_t ts = 0;
    std::string content = "";
    // Taken from modelName, then from model when the first is empty or missing. The persona goes
    // the same way from personaName to personaLabel; personaId is not used as a name.
    std::optional<std::string> model = std::nullopt;
    std::optional<std::string> persona = std::nullopt;
  } cases[] = {
      {R"({"role":"user","timestampMs":5,"createdAt":"2024-05-06T07:08:09Z","content":"hi","modelName":"m"})", "user",
       5, "hi", "m"},
      {R"({"timestampMs":0,"createdAt":"2024-05-06T07:08:09Z"})", "system", 0},
      {R"({"role":"","timestampMs":1.0,"createdAt":"2024-05-06T07:08:09Z"})", "", 1714979289000},
      {R"({"role":5,"timestampMs":-1,"createdAt":"2024-05-06T07:08:09Z","modelName":""})", "system", 1714979289000},
      {R"({"timestampMs":18446744073709551615})", "system", 18446744073709551615u},
      {R"({"timestampMs":18446744073709551616,"content":7})", "system", 0},
      // Lines an older build stored that no reader reads: each is carried.
      {"42", "unreadable", 0, "42"},
      {R"("text")", "unreadable", 0, R"("text")"},
      {"not json", "unreadable", 0, "not json"},
      {R"({"role":"user"} trailing)", "unreadable", 0, R"({"role":"user"} trailing)"},
      {R"({"role":"user","content":"\ud800"})", "unreadable", 0, R"({"role":"user","content":"\ud800"})"},
      // The chat's own spelling, the older one, and which wins when both are there.
      {R"({"role":"assistant","model":"qwen3:8b","personaLabel":"Coach"})", "assistant", 0, "", "qwen3:8b", "Coach"},
      {R"({"modelName":"a","model":"b","personaName":"P","personaLabel":"Q"})", "system", 0, "", "a", "P"},
      {R"({"modelName":"","model":"b","personaName":"","personaLabel":"Q"})", "system", 0, "", "b", "Q"},
      {R"({"model":7,"personaLabel":"","personaId":"coach"})", "system"},
  };
  for (const auto& c : cases) {
    // The 7 is the line's number in the transcript. It shows up only in the reason for an
    // unreadable line, so the table's cases can share it.
    auto m = message_from_line(c.line, 7);
    EXPECT_EQ(m.role, c.role) << c.line;
    EXPECT_EQ(m.timestamp_ms, c.ts) << c.line;
    EXPECT_EQ(m.content, c.content) << c.line;
    EXPECT_EQ(m.model_name, c.model) << c.line;
    EXPECT_EQ(m.persona_name, c.persona) << c.line;
    // The reason must be present for unreadable lines and absent for the others, so a caller can
    // count them by this field without comparing roles.
    EXPECT_EQ(m.unreadable.has_value(), c.role == "unreadable") << c.line;
  }
  // Valid JSON is not enough: a value that isn't an object is named by its kind, under the line
  // number passed in.
  EXPECT_EQ(message_from_line("[1]", 7).unreadable, "line 7: a JSON array, not an object");
  // The reason names the field that holds the bad text, and shows the surrogate range as escapes,
  // so the message itself stays valid Unicode.
  EXPECT_EQ(message_from_line(R"({"content":"\ud800"})", 12).unreadable,
            "line 12: invalid text at `content`: a lone surrogate (\\ud800-\\udfff) is not Unicode text");
}

// Who wrote a line and how its turn ended, as the chat stores them: the
// provider beside the model, a pipeline's stages each under its own (a stage
// still queued never ran), the error of a failed turn.
TEST(SessionExportLines, AuthorsAndErrorsAreRead) {
  // Flattens the stages into one string so that their number, order and authors are compared at
  // once. A missing provider shows as "-", and each entry ends with a space, which is why the
  // expected strings do too.
  auto stages = [](const std::vector<services::export_renderer::StageAuthor>& list) {
    std::string out;
    for (const auto& s : list) out += s.stage + "=" + s.provider.value_or("-") + "/" + s.model + " ";
    return out;
  };
  struct Case {
    const char* line;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    // The expected order is that of the pipeline, not of the JSON: the case that lists
    // local_revoice first still gives local_plan, external, local_revoice. A stage that errored
    // did run and is kept; a queued one is left out even though its model is stored.
    std::string stages = "";
    // An empty errorMessage counts as no error, so a turn that went well isn't shown as failed.
    std::optional<std::string> error = std::nullopt;
  } cases[] = {
      {R"({"role":"assistant","provider":"claude","model":"claude-sonnet-4-6"})", "claude", "claude-sonnet-4-6"},
      {R"({"role":"assistant","model":"llama3.2:latest"})", std::nullopt, "llama3.2:latest"},
      {R"({"role":"assistant","provider":"","model":"m","errorMessage":""})", std::nullopt, "m"},
      {R"({"role":"assistant","provider":7,"errorMessage":"Stopped by you."})", std::nullopt, std::nullopt, "",
       "Stopped by you."},
      {R"({"role":"assistant","provider":"local","model":"l","pipelineStages":{"status":{"local_plan":"done",
          "external":"done","local_revoice":"done"},"outputs":{},"models":{"local_revoice":{"provider":"local",
          "model":"l"},"external":{"provider":"claude","model":"c"},"local_plan":{"provider":"local","model":"l"}}}})",
       "local", "l", "local_plan=local/l external=claude/c local_revoice=local/l "},
      {R"({"role":"assistant","provider":"local","model":"l","errorMessage":"Could not reach Claude.",
          "pipelineStages":{"status":{"local_plan":"done","external":"errored","local_revoice":"queued"},
          "models":{"local_plan":{"provider":"local","model":"l"},"external":{"provider":"claude","model":"c"},
          "local_revoice":{"provider":"local","model":"l"}}}})",
       "local", "l", "local_plan=local/l external=claude/c ", "Could not reach Claude."},
      // What the stages panel of an older build kept is no author.
      {R"({"role":"assistant","model":"l","pipelineStages":{"status":{},"outputs":{},
          "modelLabels":{"local":"l","external":"Claude · c"}}})", std::nullopt, "l"},
      {R"({"role":"assistant","pipelineStages":{"models":{"external":{"model":""},"local_plan":"l",
          "web_search":{"model":"s"}}}})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = message_from_line(c.line, 1);
    EXPECT_EQ(m.provider, c.provider) << c.line;
    EXPECT_EQ(m.model_name, c.model) << c.line;
    EXPECT_EQ(stages(m.stages), c.stages) << c.line;
    EXPECT_EQ(m.error, c.error) << c.line;
  }
}

// Gives the command tests an app of their own and helpers for requests and paths. GoogleTest
// builds a new fixture for each test, so one test's transcript never shows in another's counts.
class SessionExportCommands : public ::testing::Test {
 protected:
  // Must pass the commands' id check, which refuses "bad" for its length. It also names the
  // transcript's file on disk, which one test below writes directly.
  static constexpr const char* kId = "chat_20250101_0001";

  Json request(const std::string& format, const std::string& dest, const std::string& id = kId) {
    return testing::session_export_request(id, format, dest);
  }
  // Only builds the path and creates nothing, so a test can name a file in a folder that doesn't
  // exist.
  std::string dest(const char* name) { return (app.root() / name).string(); }

  FakeApp app;
};

// Each format belongs to one command and is matched exactly: neither case nor a leading space is
// forgiven.
TEST_F(SessionExportCommands, FormatIsCheckedFirstAndExactly) {
  for (auto [cmd, format] : {std::pair{"sessions_export_pdf", "PDF"}, std::pair{"sessions_export_pdf", "txt"},
                             std::pair{"sessions_export_txt", "pdf"}, std::pair{"sessions_export_txt", " txt"}}) {
    // The id is wrong as well, so the answer shows which check comes first: invalid_format must
    // hide the id's error.
    auto r = app.call(cmd, request(format, dest("x"), "bad"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid_format") << cmd << " " << format;
  }
  // With the format right, the same bad id is now what is reported.
  auto r = app.call("sessions_export_txt", request("txt", dest("x"), "bad"));
  EXPECT_EQ(r.error(), "invalid_id_length");
  auto args = request("txt", dest("x"));
  // 1.0 is a whole number but a floating point one in JSON, so the request is refused while its
  // arguments are decoded, before any export starts.
  args["request"]["sessionCreatedMs"] = 1.0;
  r = app.call("sessions_export_txt", args);
  EXPECT_EQ(r.error(), "invalid args `request` for command `sessions_export_txt`: invalid type: floating point "
                       "`1.0`, expected u64");
  // None of the refused calls may have created the destination.
  EXPECT_FALSE(std::filesystem::exists(dest("x")));
}

TEST_F(SessionExportCommands, WritesTheRenderedTranscript) {
  // The second line has neither timestampMs nor createdAt, so its time is 0 and it is printed as
  // 1970-01-01 00:00:00. The first line's 1704101400000 is 2024-01-01 09:30:00 UTC.
  for (const char* line : {R"({"role":"user","content":"Hello","timestampMs":1704101400000,"modelName":"llama3"})",
                           R"({"role":"assistant","content":"Hi there","personaName":"Coach"})"}) {
    ASSERT_TRUE(app.call("sessions_append", {{"id", kId}, {"line", line}}).has_value());
  }
  auto txt = app.call("sessions_export_txt", request("txt", dest("s.txt")));
  ASSERT_TRUE(txt.has_value()) << txt.error();
  auto text = fsx::read_file(dest("s.txt"));
  ASSERT_TRUE(text.has_value());
  // The whole answer is compared as text, so the names and order of its keys are fixed too.
  // bytesWritten must be the file's real size.
  EXPECT_EQ(dump_compact(*txt), R"({"format":"txt","bytesWritten":)" + std::to_string(text->size()) +
                                    R"(,"messageCount":2,"unreadableLineCount":0,"placeholderCount":0})");
  EXPECT_THAT(*text, StartsWith("========"));
  EXPECT_THAT(*text, HasSubstr("  Title       : Planning\n  Created     : 2024-01-01 09:30:00 UTC\n"));
  EXPECT_THAT(*text, HasSubstr("[2024-01-01 09:30:00]  user  (llama3)\n  Hello\n\n[1970-01-01 00:00:00]  "
                               "assistant  (persona: Coach)\n  Hi there\n"));

  auto pdf = app.call("sessions_export_pdf", request("pdf", dest("s.pdf")));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ((*pdf)["messageCount"], 2);
  PdfFile file(std::filesystem::path(dest("s.pdf")));
  EXPECT_EQ(file.check().status, 0);
  EXPECT_EQ((*pdf)["bytesWritten"], std::filesystem::file_size(dest("s.pdf")));
  EXPECT_THAT(file.text(), HasSubstr("Hi there"));
  EXPECT_EQ((*pdf)["placeholderCount"], 0);

  // A character no installed face draws is shown as a placeholder and counted.
  auto line = R"({"content":"private \udbff\udffd use"})";
  // The two escapes form a valid pair, U+10FFFD, a private use character. The line is therefore
  // readable, unlike one with a lone surrogate, and only drawing it fails.
  ASSERT_TRUE(app.call("sessions_append", {{"id", kId}, {"line", line}}).has_value());
  // Exports to the same path again: an existing file is replaced, and the count grows to 3 because
  // the earlier two lines are still in the transcript.
  pdf = app.call("sessions_export_pdf", request("pdf", dest("s.pdf")));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ((*pdf)["messageCount"], 3);
  EXPECT_EQ((*pdf)["placeholderCount"], 1);
}

// The header lists every persona and model the transcript names, whichever
// spelling its lines use.
TEST_F(SessionExportCommands, HeaderNamesThePersonasAndModelsOfTheTranscript) {
  for (const char* line : {R"({"role":"user","content":"Plan my week"})",
                           R"({"role":"assistant","content":"Sure","model":"qwen3:8b","personaLabel":"Coach"})",
                           R"({"role":"assistant","content":"Done","modelName":"llama3","personaName":"Editor"})"}) {
    ASSERT_TRUE(app.call("sessions_append", {{"id", kId}, {"line", line}}).has_value());
  }
  ASSERT_TRUE(app.call("sessions_export_txt", request("txt", dest("s.txt"))).has_value());
  auto text = fsx::read_file(dest("s.txt"));
  ASSERT_TRUE(text.has_value());
  // Names stand in the order they first appear, not sorted: qwen3:8b comes before llama3. The
  // user's line names neither and adds nothing.
  EXPECT_THAT(*text, HasSubstr("Personas    : Coach, Editor\n  Models      : qwen3:8b, llama3\n"));
  // With both known, the model comes first and the persona follows a middle dot; the "persona:"
  // label is for a line that has no model.
  EXPECT_THAT(*text, HasSubstr("assistant  (qwen3:8b \u00b7 Coach)\n  Sure\n"));

  ASSERT_TRUE(app.call("sessions_export_pdf", request("pdf", dest("s.pdf"))).has_value());
  std::string pdf_text = PdfFile(std::filesystem::path(dest("s.pdf"))).text();
  EXPECT_THAT(pdf_text, HasSubstr("Coach, Editor"));
  EXPECT_THAT(pdf_text, HasSubstr("qwen3:8b, llama3"));
}

// A transcript as the chat writes it: each answer under the provider and
// model that wrote it, a failed turn with its error, the app's own version.
TEST_F(SessionExportCommands, ExportsNameWhoAnsweredAndWhatFailed) {
  for (const char* line : {
           R"({"id":"u1","role":"user","content":"Hello","createdAt":"2024-01-01T09:30:00.000Z"})",
           R"({"id":"a1","role":"assistant","content":"Hi from Claude","createdAt":"2024-01-01T09:30:01.000Z",)"
           R"("personaId":"default","personaLabel":"Default","provider":"claude","model":"claude-sonnet-4-6"})",
           R"({"id":"a2","role":"assistant","content":"","createdAt":"2024-01-01T09:31:00.000Z","personaId":null,)"
           R"("personaLabel":null,"provider":"local","model":"llama3.2:latest",)"
           R"("errorMessage":"Could not reach the local runtime."})",
       }) {
    ASSERT_TRUE(app.call("sessions_append", {{"id", kId}, {"line", line}}).has_value());
  }
  // Built from app_version() so that the expectation follows the app when its version changes.
  const std::string version = "Zarn Vantor v" + std::string(app_version());
  struct Case {
    const char* cmd;
    const char* format;
    std::vector<std::string> texts;
  } cases[] = {
      {"sessions_export_txt", "txt",
       {"  Models      : claude/claude-sonnet-4-6, local/llama3.2:latest\n",
        "assistant  (claude/claude-sonnet-4-6 \u00b7 Default)\n  Hi from Claude\n",
        "assistant  (local/llama3.2:latest)\n  Error: Could not reach the local runtime.\n",
        "  System      : " + version + "\n"}},
      {"sessions_export_pdf", "pdf",
       {"claude/claude-sonnet-4-6, local/llama3.2:latest", "Error: Could not reach the local runtime.", version}},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.cmd, request(c.format, dest(c.format)));
    ASSERT_TRUE(r.has_value()) << c.cmd << " " << r.error();
    // The PDF has to be turned back into text before it can be searched; a text export that can't
    // be read becomes an empty string and fails the checks below.
    std::string written = std::string(c.format) == "pdf" ? PdfFile(std::filesystem::path(dest(c.format))).text()
                                                         : fsx::read_file(dest(c.format)).value_or("");
    for (const auto& want : c.texts) EXPECT_THAT(written, HasSubstr(want)) << c.cmd;
    // The export must not carry this fixed version. The check agrees with the one for the app's
    // own version only while app_version() doesn't itself start with 0.1.0.
    EXPECT_THAT(written, Not(HasSubstr("v0.1.0"))) << c.cmd;
  }
}

// A transcript an older build wrote with lines no reader reads: every
// export carries each such line as stored, and the rendered ones say which
// line it was and why it could not be read.
TEST_F(SessionExportCommands, EveryExportCarriesLinesNoReaderReads) {
  const std::string good = R"({"role":"user","content":"Hello","timestampMs":1704101400000})";
  const std::string surrogate = R"({"role":"assistant","content":"half \ud800 pair"})";
  const std::string stored = good + "\nnot json{\n\n" + surrogate + "\n";
  const auto transcript = app.data_dir() / "sessions" / "active" / (std::string(kId) + ".jsonl");
  std::filesystem::create_directories(transcript.parent_path());
  ASSERT_TRUE(fsx::atomic_write(transcript, stored).has_value());
  const std::string why_2 = "[unreadable]  line 2: invalid JSON: parse error at line 1, column 2: syntax error "
                            "while parsing value - invalid literal; last read: 'no'";
  const std::string why_4 = "[unreadable]  line 4: invalid text at `content`: a lone surrogate "
                            "(\\ud800-\\udfff) is not Unicode text";

  struct Case {
    const char* cmd;
    const char* format;
    std::vector<std::string> texts;  // what the written file must hold
  } cases[] = {
      {"sessions_export_txt", "txt", {"  Messages    : 3\n", why_2 + "\n  not json{\n", why_4 + "\n  " + surrogate + "\n"}},
      {"sessions_export_pdf", "pdf", {"not json{", "line 2: invalid JSON", "line 4: invalid text at", "half \\ud800 pair"}},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.cmd, request(c.format, dest(c.format)));
    ASSERT_TRUE(r.has_value()) << c.cmd << " " << r.error();
    // One readable line and two carried ones: unreadable lines count as messages and are also
    // counted on their own.
    EXPECT_EQ((*r)["messageCount"], 3) << c.cmd;
    EXPECT_EQ((*r)["unreadableLineCount"], 2) << c.cmd;
    std::string written = std::string(c.format) == "pdf" ? PdfFile(std::filesystem::path(dest(c.format))).text()
                                                         : fsx::read_file(dest(c.format)).value_or("");
    for (const auto& want : c.texts) EXPECT_THAT(written, HasSubstr(want)) << c.cmd;
  }
  // The raw exports hand the transcript on byte for byte.
  EXPECT_EQ(app.call("sessions_export_jsonl", {{"id", kId}, {"scope", "active"}}).value(), Json(stored));
  // Compared with the stored text whole, including the blank line and the final newline, which a
  // rewrite from parsed messages would lose.
  ASSERT_TRUE(app.call("sessions_export_to_path", {{"id", kId}, {"scope", "active"}, {"destPath", dest("s.jsonl")}})
                  .has_value());
  EXPECT_EQ(fsx::read_file(dest("s.jsonl")).value_or(""), stored);
}

TEST_F(SessionExportCommands, MissingTranscriptAndBadDestinations) {
  // No line was ever appended for this id. That is not an error: the export succeeds with no
  // messages and still makes a PDF of two pages.
  auto r = app.call("sessions_export_pdf", request("pdf", dest("empty.pdf")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["messageCount"], 0);
  EXPECT_EQ(PdfFile(std::filesystem::path(dest("empty.pdf"))).pages(), 2);

  // The folder "none" doesn't exist, and the export reports this instead of creating it.
  r = app.call("sessions_export_txt", request("txt", dest("none/s.txt")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to write export file: No such file or directory (os error 2)");

  // The NUL is added as a one-character std::string because a string literal would end at it when
  // converted.
  r = app.call("sessions_export_txt", request("txt", dest("a") + std::string(1, '\0') + "b"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to write export file: file name contained an unexpected NUL byte");
  // A path handed on as a C string would stop at the NUL and write to "a", so that file must not
  // exist.
  EXPECT_FALSE(std::filesystem::exists(dest("a")));
}

}  // namespace
}  // namespace zv::commands::sessions
