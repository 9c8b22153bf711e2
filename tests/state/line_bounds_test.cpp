// Every reader of the files of lines reads a line longer than its writers
// may write to its end without holding it, and passes over it: as a line that
// does not parse, or as the break it is in the audit chain
// (chain_lines_test.cpp); every line around it is read (long_lines_test.cpp).
// What each call read is counted by the kernel, and what it held too, so the
// tests hold however fast or busy the machine is.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/peak_memory.h"
#include "fakes/thread_reads.h"
#include "fakes/vault_clock.h"
#include "state/audit_json.h"
#include "state/audit_meta.h"
#include "state/audit_vault.h"
#include "state/interaction_log.h"
#include "state/session_store.h"
#include "state/vault_files.h"
#include "base/fs_util.h"
#include "base/line_stream.h"

namespace zv::state {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::kMar7Noon;
using testing::VaultClock;


// How one call ended ("" when it answered) and how many bytes it read.
struct Reading {
  std::string error;
  uint64_t bytes = 0;
};
struct Reader {
  const char* name;
  std::function<std::string()> call;  // the call's error, "" when it answered
};
template <class R>
std::string error_of(const R& r) {
  return r ? std::string() : r.error();
}
Reading read_by(const Reader& reader) {
  const uint64_t before = testing::thread_read_bytes();
  std::string error = reader.call();
  return {std::move(error), testing::thread_read_bytes() - before};
}

// The chain's streamed reader reads every line to its end: one past its
// bound is passed over, handed on by its place and length alone, and the
// lines after it are read. With an end to read up to, a line not ended by
// then is not handed on, long or not, and the reading answers where it
// begins.
TEST(LineBounds, TheStreamedReaderPassesOverALinePastItsBound) {
  testing::TempDir dir;
  const fsx::LineBound bound{4, "a test line"};
  struct Case {
    std::string text;
    std::optional<uint64_t> until;
    std::vector<std::string> read;  // the lines, and "past <at> <bytes>" for each passed over
    uint64_t fed;
  };
  const Case cases[] = {
      {"abcd\nefgh\n\n", std::nullopt, {"abcd", "efgh", ""}, 11},
      {"ab\nabcd", std::nullopt, {"ab", "abcd"}, 7},
      {"ab\nabcde\nab\n", std::nullopt, {"ab", "past 3 5", "ab"}, 12},
      {"ab\n\nabcde", std::nullopt, {"ab", "", "past 4 5"}, 9},
      {"abcdefghij\n", std::nullopt, {"past 0 10"}, 11},
      {"ab\nabcdefghij\nab", 14, {"ab", "past 3 10"}, 14},
      {"ab\nabcdefghij", 13, {"ab"}, 3},
      {"ab\nabc", 6, {"ab"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = dir.path() / "lines";
    testing::spit(file, c.text);
    std::vector<std::string> read;
    auto fed = fsx::for_each_line_in(
        file, 0, c.until, bound,
        {.line = [&](std::string_view line) { read.emplace_back(line); },
         .past_bound = [&](uint64_t at, uint64_t bytes) {
           read.push_back("past " + std::to_string(at) + " " + std::to_string(bytes));
         }});
    ASSERT_TRUE(fed.has_value()) << fed.error();
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(*fed, c.fed);
  }
}

// A file of 200 MiB without a line feed (held on no disk) is read to its
// end by each reader, which answers as for a file without lines, and what it
// holds stays far below the file.
TEST(LineBounds, ALineWithoutEndIsReadPastUnheld) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string id = "session_0001";
  ASSERT_TRUE(session_store::create_meta(f.app(), id, "{}"));
  constexpr uint64_t kFile = 200u << 20;
  ASSERT_TRUE(testing::sparse_to(f.data_dir() / "sessions" / "active" / (id + ".jsonl"), kFile));
  ASSERT_TRUE(testing::sparse_to(f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl", kFile));
  namespace log = interaction_log;
  auto none = [](const auto& r) -> std::string {
    if (!r) return "refused: " + r.error();
    return r->empty() ? "" : "read " + std::to_string(r->size());
  };
  const Reader readers[] = {
      {"the chat's load", [&] { return none(session_store::load(f.app(), id, session_store::kActive)); }},
      {"an export's read", [&] { return none(session_store::read_transcript(f.app(), id, session_store::kActive)); }},
      {"today's rows", [&] { return none(log::read_tail(f.app(), 10, std::nullopt)); }},
      {"a day's rows", [&] { return none(log::read_tail_for_date(f.app(), "2025-03-07", 10, std::nullopt)); }},
      {"a day's undated rows", [&] { return none(log::undated_rows_for_date(f.app(), "2025-03-07", 10)); }},
      {"a session's rows", [&] { return none(log::read_session(f.app(), id, std::nullopt)); }},
  };
  for (const auto& reader : readers) {
    Reading r;
    const uint64_t held = testing::peak_memory_growth([&] { r = read_by(reader); });
    EXPECT_EQ(r.error, "") << reader.name;
    EXPECT_GE(r.bytes, kFile) << reader.name;
    EXPECT_LT(held, 100u << 20) << reader.name;
  }
}

// What the readers refuse, the writers never write: each refuses a line one
// past the bound before it touches its file.
TEST(LineBounds, NoWriterWritesALineItsReadersRefuse) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string id = "session_0001";
  ASSERT_TRUE(session_store::create_meta(f.app(), id, "{}"));
  const fs::path hot = f.data_dir() / "vault" / "hot";
  struct Case {
    const char* name;
    std::function<std::string()> write;
    std::string error_start;
    fs::path file;
  };
  const Case cases[] = {
      {"a seal",
       [&] {
         audit_vault::AuditSealRequest r;
         r.event_type = "audit.bounds.long";
         r.payload_hash = std::string(audit_vault::kMaxSealLineBytes, 'p');
         return error_of(audit_vault::seal(f.app(), std::move(r)));
       },
       "Failed to write audit chain: a seal of ", hot / "audit-chain-2025-03-07.jsonl"},
      {"a meta line",
       [&] {
         std::string payload = "\"" + std::string(audit_meta::kMaxMetaLineBytes, 'p') + "\"";
         return error_of(audit_meta::append_meta(f.app(), std::string(64, 'a'), payload));
       },
       "audit_meta: a line of ", hot / "audit-meta-2025-03-07.jsonl"},
      {"a transcript line",
       [&] {
         std::string line = R"({"content":")" + std::string(session_store::kTranscriptLine.max_bytes, 'c') + "\"}";
         return error_of(session_store::append(f.app(), id, line));
       },
       "invalid_line_too_long: a line of ", f.data_dir() / "sessions" / "active" / (id + ".jsonl")},
  };
  for (const auto& c : cases) {
    const std::string error = c.write();
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
    EXPECT_FALSE(fs::exists(c.file)) << c.name;
  }
}

// An append is acknowledged only where its readers read it back. A last line
// left without end (a writer killed mid-line, or the chat of a transcript
// grown by 40 MiB of nothing) is ended first, so the new line stands alone
// and the last line stays as it was, a line of its own; one past the
// readers' bound, ended or not, is passed over by them, and the new line is
// read back after it. The check before a turn answers as the append.
TEST(LineBounds, AnAppendIsAcknowledgedOnlyWhereItIsReadBack) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string id = "session_0001";
  ASSERT_TRUE(session_store::create_meta(f.app(), id, "{}"));
  const std::string line = R"({"timestampMs":9,"content":"hello"})";
  const std::string first = R"({"timestampMs":4})";
  const std::string fragment = R"({"timestampMs":5,"conte)";
  // What the readers answer, oldest first; the error when they refuse.
  using Lines = Result<std::vector<std::string>>;
  struct Store {
    const char* name;
    fs::path file;
    uint64_t bound;
    std::function<std::string()> check;  // "" when it answered; none where the store has no check
    std::function<std::string()> append;
    std::function<Lines()> read;
  };
  const Store stores[] = {
      {"a transcript", f.data_dir() / "sessions" / "active" / (id + ".jsonl"), session_store::kTranscriptLine.max_bytes,
       [&] { return error_of(session_store::check_append(f.app(), id, line)); },
       [&] { return error_of(session_store::append(f.app(), id, line)); },
       [&] { return session_store::load(f.app(), id, session_store::kActive); }},
      {"an interaction log", f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl",
       interaction_log::kMaxRowBytes, nullptr, [&] { return error_of(interaction_log::append(f.app(), line)); },
       [&]() -> Lines {
         ZV_TRY(rows, interaction_log::read_tail(f.app(), interaction_log::kMaxRowsPerRead, std::nullopt));
         return std::vector<std::string>(rows.rbegin(), rows.rend());
       }},
  };
  constexpr uint64_t kMiB = 1u << 20;
  // The file: `head`, then `nothing` bytes of nothing, then `tail`.
  struct Case {
    const char* name;
    std::string head;
    std::function<uint64_t(uint64_t bound)> nothing;
    std::string tail;
    std::optional<std::vector<std::string>> read;  // all that is read back, when small
  };
  auto none = [](uint64_t) { return uint64_t{0}; };
  const std::vector<std::string> around_long = {first, line};
  const Case cases[] = {
      {"no file yet", "", none, "", std::vector<std::string>{line}},
      {"an empty file", "", none, "", std::vector<std::string>{line}},
      {"a last line with its end", first + "\n", none, "", std::vector<std::string>{first, line}},
      {"a short last line without end", first + "\n", none, fragment, std::vector<std::string>{first, fragment, line}},
      {"a last line without end as long as a line may be", first + "\n", [](uint64_t b) { return b; }, "",
       std::nullopt},
      {"a last line without end one byte past", first + "\n", [](uint64_t b) { return b + 1; }, "", around_long},
      {"40 MiB of nothing without end", first + "\n", [&](uint64_t) { return 40 * kMiB; }, "", around_long},
      {"40 MiB of nothing, ended", first + "\n", [&](uint64_t) { return 40 * kMiB; }, "\n", around_long},
  };
  for (const auto& store : stores) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(store.name) + ", " + c.name);
      fs::remove(store.file);
      if (std::string_view(c.name) != "no file yet") {
        testing::spit(store.file, c.head);
        const uint64_t nothing = c.nothing(store.bound);
        if (nothing > 0) {
          ASSERT_TRUE(testing::sparse_to(store.file, c.head.size() + nothing));
        }
        if (!c.tail.empty()) {
          std::ofstream(store.file, std::ios::binary | std::ios::app) << c.tail;
        }
      }
      const uint64_t before = fs::exists(store.file) ? fs::file_size(store.file) : 0;
      if (store.check) {
        EXPECT_EQ(store.check(), "");
        EXPECT_EQ(fs::exists(store.file) ? fs::file_size(store.file) : 0, before) << "the check wrote";
      }
      EXPECT_EQ(store.append(), "");
      // What was there stays, ended when it was not.
      const bool torn = before > 0 && testing::slurp(store.file).substr(before - 1, 1) != "\n";
      EXPECT_EQ(fs::file_size(store.file), before + (torn ? 1 : 0) + line.size() + 1);
      auto read = store.read();
      if (!read) {
        ADD_FAILURE() << "an acknowledged line is not read back: " << read.error();
        continue;
      }
      EXPECT_EQ(read->empty() ? "" : read->back(), line);
      if (c.read) {
        EXPECT_EQ(*read, *c.read);
      }
    }
  }
}

// A line that would take its file past what the readers read whole is
// refused too; the file's lines are within their bound, and its last ends.
TEST(LineBounds, AnAppendThatWouldOutgrowWhatIsReadWholeIsRefused) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string id = "session_0001";
  ASSERT_TRUE(session_store::create_meta(f.app(), id, "{}"));
  const std::string line = R"({"timestampMs":9,"content":"hello"})";
  struct Store {
    const char* name;
    fs::path file;
    std::function<std::string()> append;
    std::string refused;
  };
  const Store stores[] = {
      {"a transcript", f.data_dir() / "sessions" / "active" / (id + ".jsonl"),
       [&] { return error_of(session_store::append(f.app(), id, line)); }, "Failed to append to session transcript: "},
      {"an interaction log", f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl",
       [&] { return error_of(interaction_log::append(f.app(), line)); }, "Failed to write interaction log: "},
  };
  constexpr uint64_t kMiB = 1u << 20;
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    // Lines of a mebibyte of nothing, each ended, up to a few bytes short of
    // the whole file's bound.
    const uint64_t size = fsx::kMaxWholeFileBytes - line.size();
    ASSERT_TRUE(testing::sparse_to(store.file, size));
    {
      std::fstream out(store.file, std::ios::binary | std::ios::in | std::ios::out);
      for (uint64_t at = kMiB - 1; at < size; at += kMiB) out.seekp(static_cast<std::streamoff>(at)).put('\n');
      out.seekp(static_cast<std::streamoff>(size - 1)).put('\n');
    }
    const std::string appended = store.append();
    EXPECT_TRUE(appended.starts_with(store.refused + "with the line it would hold ")) << appended;
    EXPECT_EQ(fs::file_size(store.file), size);
  }
}

}  // namespace
}  // namespace zv::state
