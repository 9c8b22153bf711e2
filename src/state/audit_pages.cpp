#include "state/audit_pages.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/line_stream.h"
#include "base/utf8.h"
#include "state/audit_json.h"
#include "state/vault_records.h"

namespace zv::state::audit_vault {

namespace fs = std::filesystem;

namespace {

// The time stamp of a chain line read straight from its text: a string value
// cannot hold an unescaped quote, so the bytes "timestampMs": only occur as
// the key. Used to rank lines before paying for a full parse. The last one
// is the line's own: a seal glued onto a torn line's fragment follows it.
std::optional<uint64_t> quick_timestamp(std::string_view line) {
  constexpr std::string_view key = "\"timestampMs\":";
  auto at = line.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  uint64_t v = 0;
  size_t digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 19; ++at, ++digits) v = v * 10 + (line[at] - '0');
  if (digits == 0 || (at < line.size() && line[at] != ',' && line[at] != '}' && line[at] != ' ')) return std::nullopt;
  return v;
}

// Every entry parsed, the reference for what a page holds.
Result<std::vector<AuditEntry>> read_page_parsing_all(const fs::path& file, size_t limit, std::optional<uint64_t> before) {
  struct Ranked {
    AuditEntry entry;
    size_t index;
  };
  // Heap order: the front is the entry that would drop out first.
  auto worse_first = [](const Ranked& a, const Ranked& b) {
    return a.entry.timestamp_ms != b.entry.timestamp_ms ? a.entry.timestamp_ms > b.entry.timestamp_ms
                                                        : a.index < b.index;
  };
  std::vector<Ranked> kept;
  size_t index = 0;
  auto read = fsx::for_each_line(file, kSealLine, {.line = [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (line.empty()) return;
    auto e = vault_records::parse_chain_line(line);
    if (!e || (before && e->timestamp_ms >= *before)) return;
    ++index;
    if (kept.size() < limit) {
      kept.push_back({std::move(*e), index});
      std::push_heap(kept.begin(), kept.end(), worse_first);
    } else if (limit > 0 && e->timestamp_ms > kept.front().entry.timestamp_ms) {
      std::pop_heap(kept.begin(), kept.end(), worse_first);
      kept.back() = {std::move(*e), index};
      std::push_heap(kept.begin(), kept.end(), worse_first);
    }
  }});
  if (!read) return fail(read.error());
  std::sort_heap(kept.begin(), kept.end(), worse_first);
  std::vector<AuditEntry> out;
  out.reserve(kept.size());
  for (auto& r : kept) out.push_back(std::move(r.entry));
  return out;
}

}  // namespace

Result<std::vector<AuditEntry>> read_entries(const fs::path& file) {
  std::vector<AuditEntry> entries;
  auto read = fsx::for_each_line(file, kSealLine, {.line = [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (line.empty()) return;
    if (auto e = vault_records::parse_chain_line(line)) entries.push_back(std::move(*e));
  }});
  if (!read) return fail(read.error());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.timestamp_ms > b.timestamp_ms; });
  return entries;
}

// The file is streamed and only the lines still in the running
// are kept, so a page costs memory for the page, not for the day. Lines are
// ranked by their time stamp and parsed only once they made the page; when a
// kept line does not parse (or disagrees with its quick reading), the page is
// read again parsing every line, so a torn line never shortens a page.
Result<std::vector<AuditEntry>> read_page(const fs::path& file, size_t limit, std::optional<uint64_t> before) {
  struct Ranked {
    uint64_t ts;
    size_t index;
    std::string line;
  };
  auto worse_first = [](const Ranked& a, const Ranked& b) { return a.ts != b.ts ? a.ts > b.ts : a.index < b.index; };
  std::vector<Ranked> kept;
  size_t index = 0;
  bool unreadable = false;
  auto read = fsx::for_each_line(file, kSealLine, {.line = [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (line.empty()) return;
    auto ts = quick_timestamp(line);
    if (!ts) {
      // Not rankable without a parse: let the full reading decide.
      unreadable = true;
      return;
    }
    if (before && *ts >= *before) return;
    ++index;
    if (kept.size() < limit) {
      kept.push_back({*ts, index, std::string(line)});
      std::push_heap(kept.begin(), kept.end(), worse_first);
    } else if (limit > 0 && *ts > kept.front().ts) {
      std::pop_heap(kept.begin(), kept.end(), worse_first);
      kept.back().ts = *ts;
      kept.back().index = index;
      kept.back().line.assign(line);
      std::push_heap(kept.begin(), kept.end(), worse_first);
    }
  }});
  if (!read) return fail(read.error());
  if (unreadable) return read_page_parsing_all(file, limit, before);
  std::sort_heap(kept.begin(), kept.end(), worse_first);
  std::vector<AuditEntry> out;
  out.reserve(kept.size());
  for (auto& r : kept) {
    auto e = vault_records::parse_chain_line(r.line);
    if (!e || e->timestamp_ms != r.ts) return read_page_parsing_all(file, limit, before);
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace zv::state::audit_vault
