/*
 * Maps the privacy filter's command names to their handlers, which are spread over the scrub,
 * sidecar, cache and seal sources.
 */
#include "commands/privacy_filter/scrub.h"
#include "commands/privacy_filter/sidecar.h"
#include "commands/register.h"
#include "commands/dispatcher.h"

namespace zv::commands {

namespace privacy_filter {
// Neither included privacy filter header declares this handler, so the declaration here must match
// the definition in seal.cpp.
CmdResult privacy_filter_seal_event(CommandContext& ctx);
}

void register_privacy_filter_commands(Dispatcher& d) {
  namespace pf = privacy_filter;
  // Scrub, injection check and warmup can wait minutes on a sidecar reply, so they are bound
  // async.
  d.bind_async("privacy_filter_scrub", &pf::privacy_filter_scrub);
  d.bind_async("privacy_filter_reverse_substitute", &pf::privacy_filter_reverse_substitute);
  d.bind_sync("privacy_filter_seal_event", &pf::privacy_filter_seal_event);
  d.bind_sync("privacy_filter_sidecar_status", &pf::sidecar::privacy_filter_sidecar_status);
  d.bind_async("privacy_filter_injection_check", &pf::sidecar::privacy_filter_injection_check);
  d.bind_async("privacy_filter_warmup_injection_guard", &pf::sidecar::privacy_filter_warmup_injection_guard);
  d.bind_sync("privacy_filter_sidecar_cache_status", &pf::sidecar::privacy_filter_sidecar_cache_status);
  d.bind_sync("privacy_filter_delete_sidecar_cache", &pf::sidecar::privacy_filter_delete_sidecar_cache);
}

}  // namespace zv::commands
