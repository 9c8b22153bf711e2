// Retrieval corpora: seven synchronous corpus commands, and the re-index and
// top-K query runs on the async run time.
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/rag_engine/corpora.h"

namespace zv::commands {

namespace {

namespace corpora = services::rag_engine::corpora;
namespace rag = services::rag_engine;

// For items that `rag::to_json` can write. The corpus list builds its own array because its
// entries use the `to_json` of `corpora`.
template <class T>
CmdResult list_reply(const Result<std::vector<T>>& items) {
  if (!items) return fail_json(items.error());
  Json out = Json::array();
  for (const auto& item : *items) out.push_back(rag::to_json(item));
  return out;
}

// For operations with nothing to return: success becomes a JSON null, failure the error's text.
CmdResult null_reply(const Status& done) {
  if (!done) return fail_json(done.error());
  return Json(nullptr);
}

// The runs stop waiting on the runtime when the application shuts down.
rag::embed::Client client_of(AppHandle& app) {
  rag::embed::Client client;
  // Captures the application by reference, so the client must not outlive it.
  client.should_stop = [&app] { return app.runtime().stop_requested(); };
  return client;
}

CmdResult init_dir(CommandContext& ctx) {
  ZV_TRY(path, corpora::init_dir(ctx.app));
  return Json(path);
}

CmdResult list(CommandContext& ctx) {
  ZV_TRY(entries, corpora::list(ctx.app));
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(corpora::to_json(e));
  return out;
}

CmdResult create(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  // The metadata is passed on as raw text and is not parsed here.
  ZV_TRY(meta, ctx.args.string("metaRaw"));
  return null_reply(corpora::create(ctx.app, id, meta));
}

CmdResult update_meta(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(meta, ctx.args.string("metaRaw"));
  return null_reply(corpora::update_meta(ctx.app, id, meta));
}

CmdResult remove(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  return null_reply(corpora::remove(ctx.app, id));
}

CmdResult reveal(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  return null_reply(corpora::reveal(ctx.app, id));
}

CmdResult scan_docs(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  return list_reply(corpora::scan(ctx.app, id));
}

// Followed from its call's arrival, so that the shutdown also records a run
// still waiting for a worker, whose start the page has sealed.
std::expected<Handler, Json> admit_reindex(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  // A refusal here ends the command before a handler exists, so no run is queued.
  ZV_TRY(admitted, corpora::admit_reindex(ctx.app, id));
  // The run gets a context of its own. `id` and the admission are captured by value, because the
  // locals of this call are gone when it starts.
  return [id, admitted](CommandContext& run) -> CmdResult {
    AppHandle& app = run.app;
    const std::string event = corpora::reindex_event(id);
    // The progress callback borrows `app` and `event` from this call. The outcome of an emit is
    // dropped, so a progress event that fails does not stop the run.
    ZV_TRY(summary, corpora::reindex(
        app, admitted, [&](const rag::ReindexProgress& p) { (void)app.emit(event, rag::to_json(p)); }, client_of(app)));
    return rag::to_json(summary);
  };
}

CmdResult query(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(text, ctx.args.string("queryText"));
  // Only the type is checked here; the handler sets no upper limit on the number of results.
  ZV_TRY(top_k, ctx.args.get("topK", &jsonread::as_u32));
  return list_reply(corpora::query(ctx.app, id, text, top_k, client_of(ctx.app)));
}

}  // namespace

void register_rag_commands(Dispatcher& d) {
  d.bind_sync("rag_init_dir", init_dir);
  d.bind_sync("rag_list_corpora", list);
  d.bind_sync("rag_create_corpus", create);
  d.bind_sync("rag_update_meta", update_meta);
  d.bind_sync("rag_delete_corpus", remove);
  d.bind_sync("rag_reveal_in_explorer", reveal);
  d.bind_sync("rag_scan_docs", scan_docs);
  // Re-indexing has an admission step that returns the handler to run later, whereas the query
  // below is a plain asynchronous handler.
  d.bind_async_admitted("rag_reindex", admit_reindex);
  d.bind_async("rag_query", query);
}

}  // namespace zv::commands
