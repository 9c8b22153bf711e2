#include "services/export_destination/copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/fs_util.h"
#include "services/export_destination/destination.h"
#include "state/persona_store.h"
#include "state/session_store.h"

namespace zv::services::export_destination {

Status export_session_transcript(AppHandle& app, std::string_view id, std::string_view scope, std::string_view dest) {
  ZV_TRY(path, state::session_store::transcript_file(app, id, scope));
  // Opened before the destination is touched, so that a transcript that
  // cannot be read leaves it as it was. The copy is the file as stored, byte
  // for byte, a piece at a time: a line no reader holds is carried too.
  int from = -1;
  if (path) {
    auto opened = fsx::open_line_file(*path, O_RDONLY);
    if (!opened) return fail("Failed to read session transcript: " + opened.error());
    from = *opened;
  }
  auto written = write_with(app, dest, [from](int to) { return from < 0 ? Status() : fsx::copy_rest(from, to); });
  if (from >= 0) ::close(from);
  if (!written) return fail("Failed to write export file: " + written.error());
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
