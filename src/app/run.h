#pragma once

namespace zv {
// Assembles the application and runs the window's event loop until it ends.
int run(int argc, char** argv);
}  // namespace zv
