#pragma once
// The app's own files copied to a place the page names: a session's
// transcript, and a persona's file kept before the persona is deleted.
#include <optional>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::services::export_destination {

// Writes the transcript's text (or nothing, when it has none) to `dest`;
// "Failed to write export file: {}" when the destination is refused or the
// write fails.
Status export_session_transcript(AppHandle& app, std::string_view id, std::string_view scope, std::string_view dest);

inline constexpr std::string_view kNoSuchPersona = "there is no such persona";

// Deletes a custom persona; false when there was no such persona. With
// `export_path` its file is first written there whole, and only then is it
// deleted: a refused or failed copy ("Failed to export persona file: {}")
// deletes nothing, and a persona that does not exist is such a failure.
Result<bool> delete_persona(AppHandle& app, std::string_view id, std::optional<std::string_view> export_path);

}  // namespace zv::services::export_destination
