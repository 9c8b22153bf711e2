#pragma once
// The records the export renderers read. Callers fill them; renderers never
// touch files, so every document is a pure function of its input and the clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_version.h"
#include "base/utf8.h"
#include "state/audit_vault.h"

namespace zv::services::export_renderer {

// Milliseconds since the Unix epoch; 0 when the system clock reads earlier.
// Renderers take one so that tests can pin the printed export times.
using Clock = std::function<uint64_t()>;
uint64_t system_now_ms();

// One stage of an answer that several models wrote in turn (a pipeline's
// plan, external answer and re-voice), under the provider and model that ran it.
struct StageAuthor {
  std::string stage;
  std::optional<std::string> provider;
  std::string model;
};

struct ExportMessage {
  std::string role;
  std::string content;
  uint64_t timestamp_ms = 0;
  std::optional<std::string> model_name;
  std::optional<std::string> persona_name;
  // Set for a stored line that no reader could read: why (and where it
  // stood); `content` then holds the line as it is stored.
  std::optional<std::string> unreadable;
  // The provider whose model wrote the message ("local" for the runtime);
  // lines an older build wrote name the model alone.
  std::optional<std::string> provider;
  // An answer written in stages, each stage's author in the order they ran.
  std::vector<StageAuthor> stages;
  // Why the turn failed, when it did; `content` holds what came before.
  std::optional<std::string> error;
};

// A stored line no reader could read, carried whole so that no export drops it.
// A document is text: bytes of the line (or of the words saying why, which
// may quote it) that are not UTF-8 show as U+FFFD.
inline ExportMessage unreadable_message(std::string_view line, std::string_view why) {
  ExportMessage m;
  m.role = "unreadable";
  m.content = utf8::decode_lossy(line);
  m.unreadable = utf8::decode_lossy(why);
  return m;
}

// A finished document. A PDF draws the characters no installed face has as
// placeholders; `placeholders` counts them.
struct RenderedDocument {
  std::string bytes;
  size_t placeholders = 0;
};

struct SessionExportInput {
  std::string session_id;
  std::string title;
  std::string locale;
  std::string exporter_name;
  std::vector<ExportMessage> messages;
  uint64_t created_ms = 0;
  // One session's interaction-log rows rather than a saved transcript.
  bool is_interaction_log = false;
  std::string app_version = std::string(zv::app_version());
};

using state::audit_vault::AuditEntry;

// Today's chain as the one-day audit PDF shows it.
struct AuditPdfInput {
  std::vector<AuditEntry> entries;  // newest first
  std::string raw_sha256;           // of the chain file's bytes as stored, lowercase hexadecimal
  std::string app_version;
  bool chain_ok = false;
};

enum class DayChainStatus { Verified = 0, ChainTampered = 1, Unanchored = 2 };
const char* day_status_label(DayChainStatus s);

struct DayBatch {
  std::string date;                 // YYYY-MM-DD
  std::vector<AuditEntry> entries;  // oldest first
  DayChainStatus status = DayChainStatus::Unanchored;
};

struct AuditBatchPdfInput {
  std::string month_label;
  std::vector<DayBatch> days;  // in date order
  std::string jsonl_sha256;    // of the day files' bytes one after another in date order, lowercase hexadecimal
  std::string app_version;
  uint64_t total_entries = 0;
  bool all_verified = true;
};

struct InteractionDaySection {
  std::string date;
  std::vector<std::string> rows;  // one JSON object text per row
};

struct InteractionBatchPdfInput {
  std::string month_label;
  std::vector<InteractionDaySection> sections;  // in date order
  std::string app_version;
  uint64_t total_rows = 0;
};

}  // namespace zv::services::export_renderer
