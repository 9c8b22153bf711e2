#pragma once
// The document scan: every file of a supported type below a corpus's docs
// folder, with its id, relative path, size, content hash and whether the
// store already holds it unchanged.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/rag_engine/sqlite.h"
#include "services/rag_engine/types.h"

namespace zv::services::rag_engine::scan {

namespace fs = std::filesystem;

// The text after the last dot of the file name, ASCII lower-cased; nullopt
// when the name has no dot, starts with its only dot, or the extension is
// not UTF-8.
std::optional<std::string> lower_extension(const fs::path& path);

// A document's identity from the raw bytes of its path below docs: the path
// itself when it is UTF-8 without a backslash (what every store already
// holds for such names), else the path with each backslash doubled and
// each byte that is not UTF-8 written "\xHH".
std::string doc_key(std::string_view raw);

// One of the 14 document types the corpus indexes.
bool is_supported_extension(std::string_view lower_ext);

// What a walk found below its root but cannot read now (a link whose target
// is gone, a folder or a file it may not open): named with its reason, and
// its key (see doc_key) to keep what the store holds at or below it.
struct Unreadable {
  std::string key;
  FileIndexError error;
};

// Appends the documents below `dir` (depth-first, directory order, links
// followed) to `out`. Each folder (device and inode) is entered once per
// walk, whatever number of links lead to it. A missing `dir` adds nothing;
// a `dir` that cannot be listed is the failure. Only regular files are
// read: anything else with a document's name (a FIFO, a device, a socket)
// is left out of `out` and, when `skipped` is given, listed there with its
// reason. What lies below `dir` and cannot be read now is left out too and,
// when `unreadable` is given, listed there; the walk goes on past it.
Status walk_dir(const fs::path& root, const fs::path& dir, std::vector<DocScanEntry>& out,
                std::vector<FileIndexError>* skipped = nullptr, std::vector<Unreadable>* unreadable = nullptr);

// Whether a document's key is one of `unreadable` or lies below one.
bool keeps(const std::vector<Unreadable>& unreadable, std::string_view key);

// That `docs` is a folder that can be read, as a re-index needs it: a
// missing folder, or a link to one that is gone (a drive not plugged in),
// is not an empty one. "Failed to read {path}: {reason}", naming the link's
// target when the path is a link.
Status check_docs_root(const fs::path& docs);

// Marks the entries whose path and hash the store's docs table holds.
Result<std::vector<DocScanEntry>> mark_indexed(sql::Db& db, std::vector<DocScanEntry> entries);

// Walks `docs` and marks the entries whose path and hash the store's docs
// table holds.
Result<std::vector<DocScanEntry>> scan_docs(const fs::path& docs, sql::Db& db,
                                            std::vector<FileIndexError>* skipped = nullptr);

}  // namespace zv::services::rag_engine::scan
