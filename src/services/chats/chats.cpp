/*
 * Keeps the session store and the privacy filter's storage in step, by dropping a chat's values
 * once the session store no longer has it.
 */
#include "services/chats/chats.h"

#include "services/privacy_filter/roundtrip.h"
#include "state/session_store.h"

namespace zv::services::chats {

Status delete_chat(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(state::session_store::remove(app, id, scope));
  return privacy_filter::forget_chat_values(app, std::string(id));
}

Result<std::vector<std::string>> forget_values_of_gone_chats(AppHandle& app, std::chrono::seconds settled) {
  // A lookup that fails is passed on as an error, never as "gone".
  auto gone = [&](const std::string& id) -> Result<bool> {
    ZV_TRY(held, state::session_store::holds(app, id));
    return !held;
  };
  return privacy_filter::forget_values_of_gone_chats(app, gone, settled);
}

}  // namespace zv::services::chats
