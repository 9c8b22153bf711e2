#include "services/rag_engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/utf8.h"

namespace zv::services::rag_engine::scan {

namespace {

using DirId = std::pair<dev_t, ino_t>;

std::string shown(const fs::path& p) { return utf8::path_text(p); }

constexpr const char* kNotRegular = "Could not read file: not a regular file";

bool is_regular_or_dir(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

// Hashes the file in pieces so a large document is never held whole. The
// descriptor is opened without waiting (a FIFO put in place of the file
// would block) and must still be a regular file.
Result<std::string> hash_file(const fs::path& path, bool& not_regular) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(fsx::os_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    not_regular = true;
    return fail(kNotRegular);
  }
  crypto::Sha256 hasher;
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = fsx::read_some(fd, buf.data(), buf.size());
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(fsx::os_error(err));
    }
    if (n == 0) break;
    hasher.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return hasher.finish_hex();
}

struct Walk {
  const fs::path& root;
  std::vector<DocScanEntry>& out;
  std::vector<FileIndexError>* skipped;
  std::vector<Unreadable>* unreadable;
  // Every directory entered in this scan: links among sibling folders would
  // otherwise multiply the walk with every path that reaches a folder.
  std::set<DirId> seen;

  // Something below the root that cannot be read now: named, and the walk
  // goes on.
  void cannot_read(const fs::path& path, std::string reason) {
    if (!unreadable) return;
    fs::path source = path.lexically_relative(root);
    unreadable->push_back({doc_key(source.native()), {shown(source), std::move(reason)}});
  }
};

// The path as shown, with the target it names when it is a link: a link
// whose target is gone says where it led.
std::string with_link_target(const fs::path& path, std::string shown_path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    auto target = fs::read_symlink(path, ec);
    if (!ec) shown_path += " (a link to " + shown(target) + ")";
  }
  return shown_path;
}

// A folder below the root that cannot be listed is named with its reason;
// the root itself is the run's failure.
Status walk(Walk& w, const fs::path& dir, bool is_root) {
  struct stat dst;
  if (::stat(dir.c_str(), &dst) != 0) return {};
  if (!w.seen.emplace(dst.st_dev, dst.st_ino).second) return {};
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (!is_root) {
      w.cannot_read(dir, "Could not read folder: " + fsx::os_error(errno));
      return {};
    }
    return fail("Failed to read " + shown(dir) + ": " + fsx::os_error(errno));
  }
  Status result;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0 && is_root) result = fail("dir entry failed for " + shown(dir) + ": " + fsx::os_error(errno));
      else if (errno != 0) w.cannot_read(dir, "Could not read folder: " + fsx::os_error(errno));
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    fs::path child = dir / std::string(name);
    struct stat st;
    if (::stat(child.c_str(), &st) != 0) {
      // A link whose target is gone may have led to a folder: whatever the
      // store holds below its name stays until it can be read again.
      int err = errno;
      w.cannot_read(child, with_link_target(child, "Could not read") + ": " + fsx::os_error(err));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto r = walk(w, child, false); !r) {
        result = r;
        break;
      }
      continue;
    }
    auto ext = lower_extension(child);
    if (!ext || !is_supported_extension(*ext)) continue;
    fs::path source = child.lexically_relative(w.root);
    std::string rel = shown(source);
    bool not_regular = !is_regular_or_dir(st);
    auto hash = not_regular ? Result<std::string>(fail(kNotRegular)) : hash_file(child, not_regular);
    if (not_regular) {
      // A FIFO, a device or a socket with a document's name is never read.
      if (w.skipped) w.skipped->push_back({std::move(rel), kNotRegular});
      continue;
    }
    if (!hash) {
      w.cannot_read(child, "Could not read file: " + hash.error());
      continue;
    }
    DocScanEntry e;
    e.key = doc_key(source.native());
    e.doc_id = crypto::sha256_hex(e.key);
    e.rel_path = std::move(rel);
    e.source_path = source.native();
    e.bytes = static_cast<uint64_t>(st.st_size);
    e.content_hash = std::move(*hash);
    w.out.push_back(std::move(e));
  }
  ::closedir(d);
  return result;
}

}  // namespace

std::string doc_key(std::string_view raw) {
  if (utf8::is_valid(raw) && raw.find('\\') == std::string_view::npos) return std::string(raw);
  // Every key of this form holds a backslash, which a plain key never does,
  // and the escapes read back to exactly one byte string.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    int n = utf8::sequence_at(raw, i);
    if (n > 0) {
      if (raw[i] == '\\') out += "\\\\";
      else out.append(raw.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
      continue;
    }
    for (int k = 0; k < -n; ++k, ++i) {
      auto b = static_cast<unsigned char>(raw[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::optional<std::string> lower_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_supported_extension(std::string_view e) {
  static constexpr std::string_view kTypes[] = {"txt",  "csv",  "json", "md",  "py",  "xlsx", "xls",
                                                "docx", "pptx", "html", "htm", "pdf", "rtf",  "zip"};
  return std::find(std::begin(kTypes), std::end(kTypes), e) != std::end(kTypes);
}

Status walk_dir(const fs::path& root, const fs::path& dir, std::vector<DocScanEntry>& out,
                std::vector<FileIndexError>* skipped, std::vector<Unreadable>* unreadable) {
  Walk w{root, out, skipped, unreadable, {}};
  return walk(w, dir, true);
}

bool keeps(const std::vector<Unreadable>& unreadable, std::string_view key) {
  return std::any_of(unreadable.begin(), unreadable.end(), [&](const Unreadable& u) {
    return key.starts_with(u.key) && (key.size() == u.key.size() || key[u.key.size()] == '/');
  });
}

Status check_docs_root(const fs::path& docs) {
  std::string shown_path = with_link_target(docs, shown(docs));
  DIR* d = ::opendir(docs.c_str());
  if (!d) return fail("Failed to read " + shown_path + ": " + fsx::os_error(errno));
  ::closedir(d);
  return {};
}

Result<std::vector<DocScanEntry>> scan_docs(const fs::path& docs, sql::Db& db, std::vector<FileIndexError>* skipped) {
  std::vector<DocScanEntry> out;
  ZV_TRY(walk_dir(docs, docs, out, skipped));
  return mark_indexed(db, std::move(out));
}

Result<std::vector<DocScanEntry>> mark_indexed(sql::Db& db, std::vector<DocScanEntry> out) {
  auto q = db.prepare("SELECT rel_path, content_hash FROM docs");
  if (!q) return fail("docs prepare failed: " + q.error());
  std::unordered_map<std::string, std::string> stored;
  for (bool first = true;; first = false) {
    auto row = q->step();
    if (!row) return fail((first ? "docs query failed: " : "docs row failed: ") + row.error());
    if (!*row) break;
    if (!q->is_text(0) || !q->is_text(1)) return fail("docs row failed: value is not text");
    stored.emplace(q->text(0), q->text(1));
  }
  for (auto& e : out) {
    auto it = stored.find(e.key);
    e.indexed = it != stored.end() && it->second == e.content_hash;
  }
  return out;
}

}  // namespace zv::services::rag_engine::scan
