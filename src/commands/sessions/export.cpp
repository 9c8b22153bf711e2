/*
 * Turns a stored session transcript into a rendered TXT or PDF document and writes it to the path
 * the caller names. Both commands share rendered_export, which validates the request, has
 * load_session_messages turn the transcript lines into messages, hands them to the renderer and
 * writes the finished bytes last. A line that cannot be read becomes a message of its own instead
 * of failing the export, so the document keeps the transcript's order and the answer can count
 * such lines.
 */
#include "commands/sessions/export.h"

#include <algorithm>

#include "base/civil_date.h"
#include "base/json_lines.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "commands/dispatcher.h"
#include "services/export_destination/destination.h"
#include "services/export_renderer/pdf.h"
#include "services/export_renderer/utils.h"
#include "state/session_store.h"

namespace zv::commands::sessions {

namespace er = services::export_renderer;
namespace destination = services::export_destination;
namespace store = state::session_store;

int64_t ymd_to_days(int32_t year, uint32_t month, uint32_t day) { return civil::to_days(year, month, day); }

namespace {

// A decimal number of the piece's whole text: an optional '+' (or '-' when
// signed), then at least one digit and nothing else.
std::optional<int64_t> parse_piece(std::string_view s, bool is_signed) {
  // The sign comes off first: "+7" gives 7, and "-5" gives -5 only when is_signed. A lone sign
  // leaves nothing and is no number.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (is_signed && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // v has room for any piece of up to 18 digits; created_at_ms passes two or four characters.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// The unsigned test comes first so that values above the int64_t maximum survive; the second
// branch takes non-negative values held as signed integers. A negative number, a fraction such as
// 1.5 or a non-number gives none, which lets message_from_line fall back to createdAt.
std::optional<uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// A missing key, a value of another type and an empty string all give none, so callers can try a
// second key after one test.
std::optional<std::string> non_empty_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The stages of a pipeline answer in the order they run, each under the
// provider and model the turn recorded for it; a stage still queued never ran.
std::vector<er::StageAuthor> stage_authors(const Json& stages) {
  std::vector<er::StageAuthor> out;
  auto models = stages.find("models");
  if (models == stages.end() || !models->is_object()) return out;
  auto status = stages.find("status");
  // This list sets the order of the answer, whatever the order of the keys in the object; other
  // names under models are ignored.
  for (const char* stage : {"local_plan", "external", "local_revoice"}) {
    auto it = models->find(stage);
    if (it == models->end() || !it->is_object()) continue;
    auto model = non_empty_string(*it, "model");
    if (!model) continue;
    // The status can only take a stage out: one with a model but no recorded status is kept.
    if (status != stages.end() && status->is_object()) {
      auto st = status->find(stage);
      if (st != status->end() && st->is_string() && st->get_ref<const std::string&>() == "queued") continue;
    }
    out.push_back(er::StageAuthor{stage, non_empty_string(*it, "provider"), std::move(*model)});
  }
  return out;
}

}  // namespace

// Cuts the text at fixed positions: "2024-01-15T10:30:00" gives 2024, 1, 15, 10, 30 and 0, so
// 19737 days times 86400 plus 37800 is 1705314600 seconds, returned as 1705314600000.
uint64_t created_at_ms(std::string_view text) {
  // The length test must come before the cuts, since substr throws when its start lies past the
  // end.
  if (text.size() < 19) return 0;
  auto year = parse_piece(text.substr(0, 4), true);
  std::optional<int64_t> parts[5];
  const size_t starts[5] = {5, 8, 11, 14, 17};
  for (int i = 0; i < 5; ++i) parts[i] = parse_piece(text.substr(starts[i], 2), false);
  if (!year) return 0;
  for (const auto& p : parts) {
    if (!p) return 0;
  }
  int64_t secs = ymd_to_days(static_cast<int32_t>(*year), static_cast<uint32_t>(*parts[0]),
                             static_cast<uint32_t>(*parts[1])) *
                     86400 +
                 *parts[2] * 3600 + *parts[3] * 60 + *parts[4];
  // A time at or before the epoch becomes 0; casting a negative count to uint64_t would give a
  // huge time instead.
  return secs > 0 ? static_cast<uint64_t>(secs) * 1000 : 0;
}

ExportMessage message_from_line(std::string_view line, size_t number) {
  Json value = parse_or_discarded(line);
  // Text that does not parse and valid JSON of another kind, such as an array, both end here, with
  // the line kept and the reason attached.
  if (!value.is_object())
    return er::unreadable_message(line, "line " + std::to_string(number) + ": " + not_json_object(line));
  ExportMessage m;
  // Stays "system" when role is missing or not a string.
  m.role = "system";
  if (auto it = value.find("role"); it != value.end() && it->is_string()) m.role = it->get<std::string>();
  std::optional<uint64_t> ts;
  if (auto it = value.find("timestampMs"); it != value.end()) ts = non_negative_integer(*it);
  // createdAt counts only when timestampMs is missing or is not a non-negative integer. A stored
  // timestampMs of 0 is a value and stops the fallback; with neither usable the time is 0.
  if (!ts) {
    auto it = value.find("createdAt");
    ts = it != value.end() && it->is_string() ? created_at_ms(it->get_ref<const std::string&>()) : 0;
  }
  m.timestamp_ms = *ts;
  // The chat writes `model` and `personaLabel`; older or imported lines may
  // carry `modelName` and `personaName`. The first that names something wins.
  m.model_name = non_empty_string(value, "modelName");
  if (!m.model_name) m.model_name = non_empty_string(value, "model");
  m.provider = non_empty_string(value, "provider");
  m.persona_name = non_empty_string(value, "personaName");
  if (!m.persona_name) m.persona_name = non_empty_string(value, "personaLabel");
  if (auto it = value.find("content"); it != value.end() && it->is_string()) m.content = it->get<std::string>();
  m.error = non_empty_string(value, "errorMessage");
  if (auto it = value.find("pipelineStages"); it != value.end() && it->is_object()) m.stages = stage_authors(*it);
  return m;
}

// The line numbers in the messages come from the store, not from the position in out, so a skipped
// blank line does not shift them. A failed read returns its error; after that, a bad line adds an
// unreadable message and the loop goes on.
Result<std::vector<ExportMessage>> load_session_messages(AppHandle& app, std::string_view id,
                                                         std::string_view scope) {
  ZV_TRY(lines, store::read_transcript_lines(app, id, scope));
  std::vector<ExportMessage> out;
  for (const auto& line : lines) {
    // No writer writes such a line and no reader holds it: it is in the
    // document as a line that does not read, where it stood, without its
    // bytes.
    if (line.past_bound) {
      out.push_back(er::unreadable_message(
          "", "line " + std::to_string(line.number) + ": a line of " + std::to_string(*line.past_bound) +
                  " bytes, more than " + std::string(store::kTranscriptLine.holds) + " holds (" +
                  std::to_string(store::kTranscriptLine.max_bytes) + "); not read"));
      continue;
    }
    auto trimmed = utf8::trim_whitespace(line.text);
    if (trimmed.empty()) continue;
    out.push_back(message_from_line(trimmed, line.number));
  }
  return out;
}

namespace {

// Each field is required with its type, which is what lets rendered_export use at() and get_ref on
// the checked value without testing again.
const strict::Record kExportRequest{"SessionExportRequest",
                                    {
                                        strict::required("id", strict::string()),
                                        strict::required("scope", strict::string()),
                                        strict::required("format", strict::string()),
                                        strict::required("locale", strict::string()),
                                        strict::required("exporterName", strict::string()),
                                        strict::required("sessionTitle", strict::string()),
                                        strict::required("sessionCreatedMs", strict::u64()),
                                        strict::required("destPath", strict::string()),
                                    }};

// The request must name the same format as the command, compared exactly: "txt" sent to
// sessions_export_pdf is refused, and so is "PDF".
CmdResult rendered_export(CommandContext& ctx, std::string_view format) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = strict::read_ipc(kExportRequest, raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  const Json& r = *req;
  // The format is checked before anything else, the id included.
  if (r.at("format").get_ref<const std::string&>() != format) return fail_json("invalid_format");
  ZV_TRY(messages, load_session_messages(ctx.app, r.at("id").get<std::string>(), r.at("scope").get<std::string>()));
  // Both counts are taken before messages is moved into input. Unreadable lines are part of the
  // total: eight readable and two unreadable lines answer messageCount 10 and unreadableLineCount
  // 2.
  const size_t count = messages.size();
  const auto unreadable = std::count_if(messages.begin(), messages.end(), [](const ExportMessage& m) {
    return m.unreadable.has_value();
  });

  er::SessionExportInput input;
  input.session_id = r.at("id").get<std::string>();
  input.title = r.at("sessionTitle").get<std::string>();
  input.locale = r.at("locale").get<std::string>();
  input.exporter_name = r.at("exporterName").get<std::string>();
  input.messages = std::move(messages);
  input.created_ms = r.at("sessionCreatedMs").get<uint64_t>();
  input.is_interaction_log = false;

  // The document is complete in memory before the destination is touched, so a load or render
  // error writes nothing.
  ZV_TRY(document, er::pdf::render_session_document(input, format));
  const auto& dest = r.at("destPath").get_ref<const std::string&>();
  if (auto written = destination::write(ctx.app, dest, document.bytes); !written)
    return fail_json("Failed to write export file: " + written.error());

  Json out = Json::object();
  out["format"] = format;
  out["bytesWritten"] = static_cast<uint64_t>(document.bytes.size());
  out["messageCount"] = static_cast<uint32_t>(count);
  // Lines no reader could read are in the document as stored; the answer
  // counts them so that the caller can say so.
  out["unreadableLineCount"] = static_cast<uint64_t>(unreadable);
  out["placeholderCount"] = static_cast<uint64_t>(document.placeholders);
  return out;
}

}  // namespace

void bind_export_commands(Dispatcher& d) {
  d.bind_sync("sessions_export_pdf", [](CommandContext& ctx) { return rendered_export(ctx, "pdf"); });
  d.bind_sync("sessions_export_txt", [](CommandContext& ctx) { return rendered_export(ctx, "txt"); });
}

}  // namespace zv::commands::sessions
