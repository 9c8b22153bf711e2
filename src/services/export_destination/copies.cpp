#include "services/export_destination/copies.h"

#include <string>

#include "services/export_destination/destination.h"
#include "state/persona_store.h"
#include "state/session_store.h"

namespace zv::services::export_destination {

Status export_session_transcript(AppHandle& app, std::string_view id, std::string_view scope, std::string_view dest) {
  ZV_TRY(text, state::session_store::read_transcript(app, id, scope));
  if (auto written = write(app, dest, text); !written) return fail("Failed to write export file: " + written.error());
  return {};
}

Result<bool> delete_persona(AppHandle& app, std::string_view id, std::optional<std::string_view> export_path) {
  namespace store = state::persona_store;
  if (!export_path) return store::remove(app, id);
  ZV_TRY(raw, store::read_persona_file(app, id));
  // A copy was asked for and none can be made: saying "nothing deleted"
  // would read as though the copy had been kept.
  if (!raw) return fail("Failed to export persona file: " + std::string(kNoSuchPersona));
  if (export_path->empty() || export_path->find('\0') != std::string_view::npos)
    return fail("Failed to export persona file: invalid export path");
  if (auto written = write(app, *export_path, *raw); !written)
    return fail("Failed to export persona file: " + written.error());
  return store::remove(app, id);
}

}  // namespace zv::services::export_destination
