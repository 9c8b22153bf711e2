#pragma once
// Chunking and the re-index run: brings a corpus's store in line with its
// docs folder, one document at a time, with progress.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/rag_engine/embed.h"
#include "services/rag_engine/types.h"

namespace zv::services::rag_engine::ingest {

inline constexpr uint32_t kChunkWindow = 600;
inline constexpr uint32_t kChunkStep = 500;
inline constexpr size_t kEmbedBatch = 32;

// Windows of 600 characters every 500 (100 overlap), in document order,
// untrimmed; offsets count Unicode scalar values. `text` is UTF-8.
std::vector<Chunk> chunk_text(std::string_view text);

using ProgressFn = std::function<void(const ReindexProgress&)>;

std::expected<ReindexSummary, ReindexError> reindex(const std::filesystem::path& docs,
                                                    const std::filesystem::path& db_path, uint32_t dim,
                                                    const std::string& model, const ProgressFn& progress,
                                                    const embed::Client& client = {});

// Runs on one corpus never overlap, in one process or several: a run holds
// a lock on "reindex.lock" beside the store, and a second one ends at once
// with "reindex_already_running". A documents folder that is missing or
// cannot be read ends the run with "docs_unreadable" before the store is
// changed; only files gone from a folder that was read are removed. What
// lies inside it and cannot be read now (a link whose target is gone, a
// folder or a file it may not open) keeps the documents the store holds for
// it and is named in the summary's file errors; the rest is indexed. A
// batch the runtime does not answer within the client's stall time ends the
// run with "ollama_not_responding", one it answers with a failure with
// "embed_failed"; documents recorded before it stay, the one it was for and
// those after it keep their previous index.

// The lock a run holds on its corpus, beside the store; a meta update that
// would change the model or width while it is held is refused.
std::filesystem::path run_lock_path(const std::filesystem::path& db_path);

// The error of an embedding failure that is not the batch's own (nullopt:
// the runtime answered this batch with a failure).
std::optional<ReindexError> run_error(const embed::EmbedFailure& failure, const std::string& model);

}  // namespace zv::services::rag_engine::ingest
