// The vault's exports to files the user picks: today's audit chain as PDF,
// one month as PDF or as a ZIP with both vaults' documents and a manifest,
// and one session's interaction-log rows as TXT or PDF.
#include <algorithm>
#include <cstdio>

#include "base/app_version.h"
#include "base/crypto.h"
#include "base/strict_reader.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "commands/register.h"
#include "commands/vault/month_export.h"
#include "commands/vault/session_log_export.h"
#include "commands/dispatcher.h"
#include "services/export_renderer/audit_pdf.h"
#include "services/export_renderer/audit_pdf_batch.h"
#include "services/export_renderer/interaction_pdf_batch.h"
#include "services/export_destination/destination.h"
#include "services/export_renderer/pdf.h"
#include "services/export_renderer/utils.h"
#include "services/export_renderer/zip_archive.h"
#include "services/vault_export/month_gather.h"
#include "state/audit_vault.h"
#include "state/interaction_log.h"
#include "state/vault_chrono.h"
#include "state/vault_rollover.h"
#include "state/vault_text.h"

namespace zv::commands {

namespace {

namespace er = services::export_renderer;
namespace destination = services::export_destination;
namespace gather = services::vault_export;

// The vault's clock, so that the printed times agree with its day keys.
const er::Clock kVaultClock = [] { return state::vault_chrono::now_ms(); };

using Chosen = std::optional<std::filesystem::path>;

// The dialog's title says what is saved: the page's words, in the user's
// language ("dialogTitle"), else the export's English name.
std::expected<Chosen, Json> ask_save_path(CommandContext& ctx, std::string file_name, std::string filter_name,
                                          std::string extension, std::string_view english_title) {
  // An error in reading dialogTitle ends the call before the dialog opens. Otherwise the result is
  // the chosen path, or an empty value that the callers turn into "cancelled".
  ZV_TRY(title, ctx.args.get_optional("dialogTitle", &jsonread::as_string));
  SaveDialogOptions options;
  // english_title is copied into a string here, so a caller may build it inside the call itself,
  // as the month exports do.
  options.title = title.value_or(std::string(english_title));
  options.default_file_name = std::move(file_name);
  options.filters = {{std::move(filter_name), {std::move(extension)}}};
  return ctx.app.dialogs().save_file(options);
}

std::string path_text(const std::filesystem::path& p) { return utf8::path_text(p); }

// --- today's audit chain ---------------------------------------------------------

CmdResult export_audit_vault_pdf(CommandContext& ctx) {
  // The clock gives milliseconds and utc_parts takes seconds, hence the division. The name carries
  // the UTC time just before the dialog opens, not the time of saving.
  auto t = er::utils::utc_parts(static_cast<int64_t>(kVaultClock() / 1000));
  // With a four-digit year the name is 43 characters, so 80 leaves room; snprintf would cut a
  // longer name rather than run past the end.
  char name[80];
  std::snprintf(name, sizeof name, "zarn_vantor_audit_vault_%04lld%02u%02u_%02u%02u%02u.pdf",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  ZV_TRY(dest, ask_save_path(ctx, name, "PDF Document", "pdf", "Export Audit PDF"));
  // Reading the vault starts only after a path is chosen, so cancelling ends the command before
  // that work.
  if (!dest) return fail_json("cancelled");

  er::AuditPdfInput input;
  ZV_TRY(entries, state::audit_vault::read_all(ctx.app));
  input.entries = std::move(entries);
  // A chain that does not verify does not stop the export: the result goes into the document's
  // input and into the answer. Only a check that could not be carried out ends the command.
  ZV_TRY(ok, state::audit_vault::verify(ctx.app));
  input.chain_ok = ok;
  ZV_TRY(digest, services::vault_export::today_audit_chain_sha256(ctx.app));
  input.raw_sha256 = std::move(digest);
  input.app_version = std::string(app_version());

  ZV_TRY(pdf, er::audit_pdf::render_audit_vault_pdf(input, kVaultClock));
  // Rendering is finished by now, so a render error never reaches the chosen file.
  if (auto written = destination::write_chosen(ctx.app, *dest, pdf); !written)
    return fail_json("Failed to write PDF: " + written.error());

  Json out = Json::object();
  out["bytes_written"] = static_cast<uint64_t>(pdf.size());
  out["entry_count"] = static_cast<uint64_t>(input.entries.size());
  out["chain_ok"] = input.chain_ok;
  out["dest_path"] = path_text(*dest);
  return out;
}

// --- one month ---------------------------------------------------------------------

std::expected<std::string, Json> month_key_arg(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.string("monthKey"));
  // The key that comes back is the trimmed text, so " 2024-05 " goes on as "2024-05" into the date
  // lookup, the file names and the titles.
  auto key = vault::validate_month_key(raw);
  if (!key)
    return std::unexpected(Json("Invalid month_key (expected YYYY-MM): " + quoted_part(utf8::trim_whitespace(raw))));
  return *key;
}

// Takes month by value so that its days and digests can be moved out instead of copied. The batch
// PDF and the ZIP both use it, so they describe a month the same way. The key must already be
// validated, or the label is the bare key instead of a month name.
er::AuditBatchPdfInput audit_batch_input(const std::string& key, gather::AuditMonth month) {
  er::AuditBatchPdfInput input;
  input.month_label = vault::format_month_label(key);
  input.days = std::move(month.days);
  input.jsonl_sha256 = std::move(month.jsonl_sha256);
  input.app_version = std::string(app_version());
  input.total_entries = month.total_entries;
  input.all_verified = month.all_verified;
  return input;
}

CmdResult export_audit_vault_batch_pdf(CommandContext& ctx) {
  ZV_TRY(key, month_key_arg(ctx));
  ZV_TRY(dates, gather::month_dates(ctx.app, state::vault_rollover::kAuditChain.prefix, key));
  // A month without audit files is refused before the dialog, so the user is not asked where to
  // save a document with no days.
  if (dates.empty()) return fail_json("No audit files found for month " + key);
  ZV_TRY(dest, ask_save_path(ctx, "zarn_vantor_audit_batch_" + key + ".pdf", "PDF Document", "pdf",
                             "Export Month PDF " + key));
  if (!dest) return fail_json("cancelled");

  // Only failure matters here: the root itself is not used, but an error in finding it ends the
  // export before any day is gathered.
  ZV_TRY(state::vault_rollover::vault_root(ctx.app));
  ZV_TRY(month, gather::gather_audit_days(ctx.app, dates));
  auto input = audit_batch_input(key, std::move(month));
  ZV_TRY(pdf, er::audit_pdf_batch::render_audit_vault_batch_pdf(input, kVaultClock));
  if (auto written = destination::write_chosen(ctx.app, *dest, pdf); !written)
    return fail_json("Failed to write batch PDF: " + written.error());

  Json out = Json::object();
  out["bytes_written"] = static_cast<uint64_t>(pdf.size());
  // The counts are read from input because month was moved from when input was built.
  out["entry_count"] = input.total_entries;
  out["day_count"] = static_cast<uint64_t>(input.days.size());
  out["chain_ok"] = input.all_verified;
  out["dest_path"] = path_text(*dest);
  return out;
}

// Builds both PDFs, then a manifest with their digests, then the archive around all three, in that
// order because each step needs the bytes of the one before. Unlike the batch PDF it has no test
// for a month without files: empty date lists are passed on to the gather calls.
CmdResult export_vault_zip(CommandContext& ctx) {
  ZV_TRY(key, month_key_arg(ctx));
  ZV_TRY(dest, ask_save_path(ctx, "zarn_vantor_export_" + key + ".zip", "ZIP Archive", "zip",
                             "Export A+B (ZIP) " + key));
  if (!dest) return fail_json("cancelled");

  ZV_TRY(state::vault_rollover::vault_root(ctx.app));
  ZV_TRY(audit_dates, gather::month_dates(ctx.app, state::vault_rollover::kAuditChain.prefix, key));
  ZV_TRY(audit, gather::gather_audit_days(ctx.app, audit_dates));
  ZV_TRY(log_dates, gather::month_dates(ctx.app, state::vault_rollover::kInteraction.prefix, key));
  ZV_TRY(log, gather::gather_interaction_days(ctx.app, log_dates));

  auto audit_input = audit_batch_input(key, std::move(audit));
  er::InteractionBatchPdfInput log_input;
  log_input.month_label = audit_input.month_label;
  log_input.sections = std::move(log.sections);
  log_input.app_version = std::string(app_version());
  log_input.total_rows = log.total_rows;
  // The larger of the two counts, not their sum, so a day present in both vaults does not count
  // twice: 20 audit days and 22 log sections answer 22.
  const uint64_t day_count = std::max(audit_input.days.size(), log_input.sections.size());

  ZV_TRY(audit_pdf, er::audit_pdf_batch::render_audit_vault_batch_pdf(audit_input, kVaultClock));
  ZV_TRY(log_pdf, er::interaction_pdf_batch::render_interaction_batch_pdf(log_input, kVaultClock));

  // The digests must be taken before the next statement moves both PDFs into the archive; a
  // moved-from string would no longer give the digest of the stored entry.
  std::string manifest = vault::build_manifest(key, kVaultClock() / 1000, crypto::sha256_hex(audit_pdf),
                                               crypto::sha256_hex(log_pdf));
  // The entry names come from the same functions build_manifest uses, so the names listed in the
  // manifest match the files in the archive. Checking the unpacked files with sha256sum depends on
  // that.
  ZV_TRY(zip, er::zip_archive::build({{vault::audit_pdf_entry_name(key), std::move(audit_pdf)},
                                     {vault::interaction_pdf_entry_name(key), std::move(log_pdf)},
                                     {std::string(vault::kManifestName), std::move(manifest)}}));
  if (auto written = destination::write_chosen(ctx.app, *dest, zip); !written)
    return fail_json("Failed to write ZIP: " + written.error());

  Json out = Json::object();
  out["bytes_written"] = static_cast<uint64_t>(zip.size());
  out["vault_a_entries"] = audit_input.total_entries;
  out["vault_b_entries"] = log_input.total_rows;
  out["day_count"] = day_count;
  out["dest_path"] = path_text(*dest);
  // This digest covers the finished ZIP, the same bytes just written; the digests of the two PDFs
  // are in the manifest inside it.
  out["manifest_sha256"] = crypto::sha256_hex(zip);
  return out;
}

// --- one session's interaction-log rows ----------------------------------------------

const strict::Record kSessionLogRequest{"InteractionLogExportRequest",
                                        {
                                            strict::required("sessionId", strict::string()),
                                            strict::required("sessionTitle", strict::string()),
                                            strict::required("sessionCreatedMs", strict::u64()),
                                            strict::required("format", strict::string()),
                                            strict::required("locale", strict::string()),
                                            strict::required("exporterName", strict::string()),
                                            strict::required("destPath", strict::string()),
                                        }};

// Opens no dialog, unlike the other exports here: the destination comes with the request, and the
// bytes go through destination::write instead of write_chosen.
CmdResult interaction_log_export_session(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = strict::read_ipc(kSessionLogRequest, raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  const Json& r = *req;
  // Only ASCII letters lower-case onto "txt" or "pdf", so ASCII folding
  // decides exactly as full Unicode lower-casing would.
  std::string format = r.at("format").get<std::string>();
  // Adding 32 takes 'P' (80) to 'p' (112), so "PDF" and "Pdf" are accepted as "pdf". The lowered
  // form is also what the renderer gets and the answer reports.
  std::transform(format.begin(), format.end(), format.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (format != "txt" && format != "pdf") return fail_json("invalid_format");

  const std::string id = r.at("sessionId").get<std::string>();
  ZV_TRY(rows, state::interaction_log::read_session(ctx.app, id, std::nullopt));

  er::SessionExportInput input;
  input.session_id = id;
  input.title = r.at("sessionTitle").get<std::string>();
  input.created_ms = r.at("sessionCreatedMs").get<uint64_t>();
  input.locale = r.at("locale").get<std::string>();
  input.exporter_name = r.at("exporterName").get<std::string>();
  input.is_interaction_log = true;
  // A row that maps to no message is left out of the document, yet rowCount is taken from rows:
  // five rows with one unmapped give four messages and a rowCount of 5.
  for (const auto& row : rows) {
    if (auto m = interaction_log::map_log_row_to_export_message(row)) input.messages.push_back(std::move(*m));
  }

  ZV_TRY(document, er::pdf::render_session_document(input, format));
  const auto& dest = r.at("destPath").get_ref<const std::string&>();
  if (auto written = destination::write(ctx.app, dest, document.bytes); !written)
    return fail_json("Failed to write export file: " + written.error());

  Json out = Json::object();
  out["format"] = format;
  out["bytesWritten"] = static_cast<uint64_t>(document.bytes.size());
  out["rowCount"] = static_cast<uint32_t>(rows.size());
  out["placeholderCount"] = static_cast<uint64_t>(document.placeholders);
  return out;
}

}  // namespace

// The three commands that wait on a save dialog are bound async; the session log export, which
// gets its path in the request, is bound sync.
void register_vault_export_commands(Dispatcher& d) {
  d.bind_async("export_audit_vault_pdf", export_audit_vault_pdf);
  d.bind_async("export_audit_vault_batch_pdf", export_audit_vault_batch_pdf);
  d.bind_async("export_vault_zip", export_vault_zip);
  d.bind_sync("interaction_log_export_session", interaction_log_export_session);
}

}  // namespace zv::commands
