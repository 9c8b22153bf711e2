#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

void register_vault_export_commands(Dispatcher& d) { (void)d; }

}  // namespace zv::commands
