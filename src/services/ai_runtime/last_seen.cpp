/*
 * Answers whether a model is loaded, either by asking the runtime or from a listing asked for
 * shortly before. verify_and_note asks and stores the listing through read; verify_from_recent
 * tries within first and falls back to asking. One slot behind a mutex holds the last listing, so
 * an answer from another port takes its place.
 */
#include "services/ai_runtime/last_seen.h"

#include "base/utf8.h"

namespace zv::services::ai_runtime {

ProbeResult<std::vector<OllamaLoadedModelSummary>> LoadedModelsSeen::read(const Endpoint& endpoint,
                                                                          CancelSignal* stop) {
  // Counted from the question: the answer was true at some moment after it.
  const auto asked = std::chrono::steady_clock::now();
  auto loaded = load_runtime_models(endpoint, stop);
  // A question given up says nothing of the runtime.
  if (!loaded && stop && stop->cancelled()) return loaded;
  // Taken only after the network call, so a slow runtime does not hold up callers of within.
  std::lock_guard lock(mu_);
  // A slower read that began earlier never replaces a newer one.
  if (last_ && last_->port == endpoint.port && last_->at > asked) return loaded;
  if (loaded)
    last_ = Sighting{endpoint.port, asked, *loaded};
  else
    last_.reset();
  return loaded;
}

std::optional<std::vector<OllamaLoadedModelSummary>> LoadedModelsSeen::within(const Endpoint& endpoint,
                                                                             std::chrono::milliseconds max_age) const {
  std::lock_guard lock(mu_);
  if (!last_ || last_->port != endpoint.port) return std::nullopt;
  // An age equal to max_age still passes: at 10000 ms the listing is used, just past it the
  // runtime is asked again.
  if (std::chrono::steady_clock::now() - last_->at > max_age) return std::nullopt;
  return last_->loaded;
}

VerifyOutcome verify_and_note(AppHandle& app, std::string_view intended, const Endpoint& endpoint,
                              CancelSignal* stop) {
  // A blank name needs no listing kept, so the slot stays as it was.
  if (utf8::trim_whitespace(intended).empty()) return verify_loaded_model(intended, endpoint, stop);
  return verify_against(intended, app.state<LoadedModelsSeen>().read(endpoint, stop));
}

VerifyOutcome verify_from_recent(AppHandle& app, std::string_view intended, const Endpoint& endpoint,
                                 std::chrono::milliseconds max_age, CancelSignal* stop) {
  if (auto seen = app.state<LoadedModelsSeen>().within(endpoint, max_age))
    return verify_against(intended, std::move(*seen));
  return verify_and_note(app, intended, endpoint, stop);
}

}  // namespace zv::services::ai_runtime
