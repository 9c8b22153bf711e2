#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

void register_inference_commands(Dispatcher& d) { (void)d; }

}  // namespace zv::commands
