#pragma once
// The external chat and search commands over the provider adapters, wired to
// the profile's stored keys and the provider host table.
#include "lib/app_handle.h"
#include "lib/result.h"
#include "services/external_http/chat_request.h"
#include "services/external_http/provider_env.h"
#include "services/external_http/search.h"

namespace zv::commands::external_http {

namespace svc = services::external_http;

inline constexpr const char* kDeltaEvent = "external_chat_delta";

// The keys of the profile in the application's data directory, the real
// provider hosts, the default transport bounds.
svc::ProviderEnv app_provider_env(AppHandle& app);

// The body of external_chat_start: refuses an id no chat dialect serves,
// otherwise starts the turn's stream task and acknowledges it.
CmdResult start_chat(AppHandle& app, svc::ExternalChatStartRequest request, svc::ProviderEnv env);

// The body of external_search.
CmdResult search(const svc::ExternalSearchRequest& request, const svc::ProviderEnv& env);

}  // namespace zv::commands::external_http
