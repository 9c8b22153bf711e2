#pragma once
// Top-K search: the stored chunks nearest to a query text's embedding.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "services/rag_engine/embed.h"
#include "services/rag_engine/types.h"

namespace zv::services::rag_engine::search {

inline constexpr uint32_t kMaxTopK = 50;

// K as the query runs it: 0 asks for 1, anything above 50 gets 50.
uint32_t clamp_top_k(uint32_t top_k);

// Embeds "search_query: " + query_text and answers the k nearest chunks,
// nearest first (fewer when the store holds fewer).
std::expected<std::vector<RetrievedChunk>, ReindexError> query_corpus(const std::filesystem::path& db_path,
                                                                      const std::string& model,
                                                                      const std::string& query_text, uint32_t dim,
                                                                      uint32_t k, const embed::Client& client = {});

// The search itself, for a vector already made.
std::expected<std::vector<RetrievedChunk>, ReindexError> nearest(const std::filesystem::path& db_path, uint32_t dim,
                                                                 const std::vector<float>& vector, uint32_t k);

}  // namespace zv::services::rag_engine::search
