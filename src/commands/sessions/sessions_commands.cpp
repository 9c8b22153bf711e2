#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

void register_sessions_commands(Dispatcher& d) { (void)d; }

}  // namespace zv::commands
