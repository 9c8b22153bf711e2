/*
 * Builds a scrub's clean text and the hashes of text and clean text, going on from an earlier
 * scrub's memo where its start still holds. same_clean_before decides whether the memo's clean
 * prefix stands; its answer goes as `clean_same` into clean_text_of and hash_texts, which follow
 * the memo's pointers on the strength of it. hash_texts reads r.clean_text, so that has to be
 * filled in first.
 */
#include "services/privacy_filter/clean_text.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/crypto.h"

namespace zv::services::privacy_filter::scrub::detail {

namespace {

// The replacements before `until` and where `until` falls in the clean
// text; nothing when one of them runs across it. `kept` come by start.
std::optional<std::pair<size_t, std::vector<ScanMemo::Placed>>> placed_before(
    const std::vector<FoundMatch>& kept, const ScrubResult& r, size_t until) {
  size_t n = kept.size();
  std::vector<ScanMemo::Placed> placed;
  size_t clean = until;
  for (size_t i = 0; i < n && kept[i].start < until; ++i) {
    if (kept[i].end() > until) return std::nullopt;
    // The redaction log runs opposite to `kept`: range i of `kept` belongs to log entry n - 1 - i.
    const std::string& placeholder = r.placeholder_of(r.redaction_log[n - 1 - i]);
    // With `until` at 50 and one 20-byte range before it replaced by a 12-byte placeholder, the
    // position falls at 42.
    clean = clean + placeholder.size() - kept[i].length;
    placed.push_back({kept[i].start, kept[i].length, placeholder});
  }
  return std::pair{clean, std::move(placed)};
}

}  // namespace

bool same_clean_before(const std::vector<FoundMatch>& kept, const ScrubResult& r, std::string_view text,
                       const ScanMemo* reuse) {
  if (reuse == nullptr || !reuse->clean_hash || reuse->until > text.size()) return false;
  auto before = placed_before(kept, r, reuse->until);
  return before && before->first == reuse->clean_until && before->second == reuse->placed;
}

void hash_texts(std::string_view text, const std::vector<FoundMatch>& kept, ScrubResult& r,
                const ScanMemos& memos, bool clean_same) {
  const ScanMemo* reuse = memos.reuse;
  ScanMemo* keep = memos.keep;
  // Where the kept memo's scan stopped (a message start).
  size_t keep_until = keep != nullptr ? keep->until : text.size();
  // The memo must end no later than the kept one: bytes already hashed can't be taken back out of
  // a SHA-256 state.
  bool go_on = reuse != nullptr && reuse->text_hash && reuse->until <= keep_until && keep_until <= text.size();

  crypto::Sha256 raw = go_on ? crypto::Sha256(*reuse->text_hash) : crypto::Sha256();
  size_t at = go_on ? reuse->until : 0;
  if (keep != nullptr) {
    raw.update(text.substr(at, keep_until - at));
    keep->text_hash = std::make_shared<const crypto::Sha256>(raw);
    at = keep_until;
  }
  raw.update(text.substr(at));
  r.query_hash = raw.finish_hex();

  std::string_view clean(r.clean_text);
  std::optional<crypto::Sha256> hashed;
  size_t clean_at = 0;
  if (go_on && clean_same) {
    hashed.emplace(*reuse->clean_hash);
    clean_at = reuse->clean_until;
  }
  if (!hashed) hashed.emplace();
  if (keep != nullptr) {
    // Cleared first, so that when a replacement runs across the kept end, or that end falls before
    // the bytes already hashed, the memo has no clean hash and a later same_clean_before answers
    // false.
    keep->clean_hash.reset();
    keep->placed.clear();
    auto before = placed_before(kept, r, keep_until);
    if (before && before->first >= clean_at && before->first <= clean.size()) {
      hashed->update(clean.substr(clean_at, before->first - clean_at));
      clean_at = before->first;
      keep->clean_hash = std::make_shared<const crypto::Sha256>(*hashed);
      keep->clean_until = before->first;
      keep->placed = std::move(before->second);
    }
  }
  hashed->update(clean.substr(clean_at));
  r.clean_query_hash = hashed->finish_hex();
  r.roundtrip_map_hash = crypto::sha256_hex(map_json(r.roundtrip_map));
}

std::string clean_text_of(std::string_view text, const std::vector<FoundMatch>& kept, const ScrubResult& r,
                          const ScanMemos& memos, bool clean_same, scan::CustomDeadline& deadline) {
  size_t n = kept.size();
  size_t first = 0;
  size_t pos = 0;
  std::string clean;
  if (memos.clean_kept != nullptr) *memos.clean_kept = 0;
  if (clean_same && memos.clean_before != nullptr && memos.reuse->clean_until > 0 &&
      memos.clean_before->size() >= memos.reuse->clean_until) {
    // Moves the caller's string out, so `clean_before` no longer holds the old text after this.
    clean = std::move(*memos.clean_before);
    clean.resize(memos.reuse->clean_until);
    first = memos.reuse->placed.size();
    pos = memos.reuse->until;
    if (memos.clean_kept != nullptr) *memos.clean_kept = clean.size();
  }
  size_t size = clean.size() + (text.size() - pos);
  // A placeholder shorter than its value makes the unsigned difference wrap, but the sum still
  // comes out right: 100 + (12 - 20) gives 92.
  for (size_t i = first; i < n; ++i) size += r.placeholder_of(r.redaction_log[n - 1 - i]).size() - kept[i].length;
  clean.reserve(size);
  for (size_t i = first; i < n; ++i) {
    // Past the deadline the result is only a beginning of the clean text.
    if (deadline.passed()) return clean;
    clean.append(text.substr(pos, kept[i].start - pos));
    clean += r.placeholder_of(r.redaction_log[n - 1 - i]);
    pos = kept[i].end();
  }
  clean.append(text.substr(pos));
  return clean;
}

}  // namespace zv::services::privacy_filter::scrub::detail
