#pragma once
// What the page's script engine is started with, through its process's
// environment.
#include <span>

namespace zv::shell {

struct EngineSetting {
  const char* name;
  const char* value;
};

// The settings the page's process gets (script_engine.cpp says why).
std::span<const EngineSetting> page_engine_settings();

// Puts them in the environment the page's process inherits; a setting the
// user already has there is kept. Call before any thread that reads the
// environment starts and before the webview is made.
void apply_page_engine_settings();

}  // namespace zv::shell
