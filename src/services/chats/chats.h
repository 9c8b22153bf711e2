#pragma once
// A chat's files across the stores that keep them: its transcript and meta
// (the session store) and the values its turns carried through the privacy
// filter, with the maps its turns left (the round-trip storage). A chat
// deleted takes them with it; one archived or restored keeps them.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::services::chats {

// Deletes the chat from its scope (transcript, then meta), then its values
// and its turns' maps:
// values left by a failure there go at the next self-healing.
Status delete_chat(AppHandle& app, std::string_view id, std::string_view scope);

// How long a chat's values may stand before its chat is saved: its first
// turn may store them a moment before.
inline constexpr std::chrono::seconds kValuesSettled{600};

// Deletes the values and turns' maps of chats neither scope holds, unchanged
// for `settled`;
// answers their chats.
Result<std::vector<std::string>> forget_values_of_gone_chats(AppHandle& app,
                                                             std::chrono::seconds settled = kValuesSettled);

}  // namespace zv::services::chats
