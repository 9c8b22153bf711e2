/*
 * Turns a provider id into its API's base address by a linear search of a constant table, and
 * scans keys byte by byte; neither function keeps state.
 */
#include "services/provider_hosts/provider_hosts.h"

#include <array>
#include <utility>

namespace zv::services::provider_hosts {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kHosts{{
    {"openai", "api.openai.com"},
    {"claude", "api.anthropic.com"},
    {"xai", "api.x.ai"},
    {"kimi", "api.moonshot.ai"},
    {"groq", "api.groq.com"},
    {"deepseek", "api.deepseek.com"},
    {"cerebras", "api.cerebras.ai"},
    {"mistral_ai", "api.mistral.ai"},
    {"openrouter", "openrouter.ai"},
    {"together_ai", "api.together.xyz"},
    {"nvidia_build", "integrate.api.nvidia.com"},
    {"google_ai_studio", "generativelanguage.googleapis.com"},
    {"brave_search", "api.search.brave.com"},
    {"tavily_search", "api.tavily.com"},
}};
}  // namespace

std::optional<std::string> api_origin(std::string_view provider_id) {
  for (const auto& [id, host] : kHosts) {
    if (id == provider_id) return "https://" + std::string(host);
  }
  return std::nullopt;
}

bool key_has_control_characters(std::string_view key) {
  for (char c : key) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass as below 0x20;
    // the cast makes it 195, which is accepted.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace zv::services::provider_hosts
