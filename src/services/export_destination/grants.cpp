/*
 * Keeps a list of paths that may each be written once before a deadline: grant adds an entry, take
 * removes the one it matches, and both do nothing to the list when the source is User.
 */
#include "services/export_destination/grants.h"

#include <algorithm>

namespace zv::services::export_destination {

namespace {

namespace fs = std::filesystem;

// As far as the path exists, links and ".." resolved; the rest as written.
fs::path canonical_form(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  // A path that cannot be resolved is still tidied by its text alone, so both sides of the
  // comparison stay comparable.
  return ec ? p.lexically_normal() : c;
}

}  // namespace

void Grants::grant(const fs::path& chosen) {
  if (source_ == PathSource::User) return;
  auto path = canonical_form(chosen);
  std::lock_guard lock(mu_);
  granted_.emplace_back(std::move(path), clock_() + kLifetime);
}

bool Grants::take(const fs::path& dest) {
  if (source_ == PathSource::User) return true;
  auto path = canonical_form(dest);
  const auto now = clock_();
  std::lock_guard lock(mu_);
  // Expired entries go first, so the search sees live ones only; one whose deadline equals now has
  // expired.
  std::erase_if(granted_, [&](const auto& g) { return g.second <= now; });
  auto it = std::find_if(granted_.begin(), granted_.end(), [&](const auto& g) { return g.first == path; });
  if (it == granted_.end()) return false;
  // Removes a single entry: a path granted twice can be taken twice.
  granted_.erase(it);
  return true;
}

void grant(AppHandle& app, const fs::path& chosen) {
  if (auto grants = app.managed().try_get<Grants>()) grants->grant(chosen);
}

bool take_grant(AppHandle& app, const fs::path& dest) {
  auto grants = app.managed().try_get<Grants>();
  return grants && grants->take(dest);
}

}  // namespace zv::services::export_destination
