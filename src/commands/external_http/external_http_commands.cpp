#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

void register_external_http_commands(Dispatcher& d) { (void)d; }

}  // namespace zv::commands
