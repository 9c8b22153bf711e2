#include "commands/privacy_filter/scrub.h"
#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

namespace privacy_filter {
CmdResult privacy_filter_seal_event(CommandContext& ctx);
}

void register_privacy_filter_commands(Dispatcher& d) {
  d.bind("privacy_filter_scrub", &privacy_filter::privacy_filter_scrub);
  d.bind("privacy_filter_reverse_substitute", &privacy_filter::privacy_filter_reverse_substitute);
  d.bind("privacy_filter_seal_event", &privacy_filter::privacy_filter_seal_event);
}

}  // namespace zv::commands
