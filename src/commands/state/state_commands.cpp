#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

void register_state_commands(Dispatcher& d) { (void)d; }

}  // namespace zv::commands
