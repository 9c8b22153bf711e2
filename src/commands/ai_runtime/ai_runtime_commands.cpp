#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

void register_ai_runtime_commands(Dispatcher& d) { (void)d; }

}  // namespace zv::commands
