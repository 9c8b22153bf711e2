/*
 * Wraps SQLite's C handles in owning types and turns its error codes into results with text. Db
 * opens the connection and prepares each Stmt; a Stmt is bound, stepped and then reset before it
 * is used again. Tx rolls back unless its commit succeeded.
 */
#include "services/rag_engine/sqlite.h"

#include <utility>

#include "base/fs_util.h"

namespace zv::services::rag_engine::sql {

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(s_);
    db_ = o.db_;
    // The source is left with null, so the statement is finalized once.
    s_ = std::exchange(o.s_, nullptr);
  }
  return *this;
}

// Parameters count from 1. SQLite takes its own copy, so the caller's buffer may go at once.
Stmt& Stmt::bind(int i, std::string_view text) {
  sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::bind(int i, int64_t value) {
  sqlite3_bind_int64(s_, i, value);
  return *this;
}
Stmt& Stmt::bind_blob(int i, std::string_view bytes) {
  sqlite3_bind_blob64(s_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

// Steps to the end and discards any rows.
Status Stmt::run() {
  for (;;) {
    ZV_TRY(r, step());
    if (!r) return {};
  }
}

Status Stmt::reset() {
  // The code returned here only repeats an error that step has already reported.
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  return {};
}

std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // SQL NULL reads as an empty string.
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // Statements still alive keep the connection open until they are finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Db::~Db() { sqlite3_close_v2(db_); }

Result<Db> Db::open(const std::string& path) {
  Db db;
  // SQLite would create the file readable by all (its journal and WAL files
  // then take the same mode); made first, it is the user's alone. A failure
  // here is SQLite's to report.
  (void)fsx::ensure_file(path);
  int rc = sqlite3_open_v2(path.c_str(), &db.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle; it holds the message and is closed by db's
    // destructor.
    std::string why = db.db_ ? sqlite3_errmsg(db.db_) : sqlite3_errstr(rc);
    return fail(why);
  }
  sqlite3_extended_result_codes(db.db_, 1);
  sqlite3_busy_timeout(db.db_, 5000);
  return db;
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return Stmt(db_, s);
}

Status Db::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // Copied before SQLite's buffer is freed.
    std::string why = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return fail(why);
  }
  return {};
}

Result<Tx> Tx::begin(Db& db, const char* begin_sql) {
  ZV_TRY(db.exec(begin_sql));
  // Keeps a pointer, so the Db must outlive the Tx and not be moved meanwhile.
  return Tx(&db);
}

Tx::~Tx() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Tx::commit() {
  auto st = db_->exec("COMMIT");
  // After a failed commit the pointer stays, and the destructor rolls back.
  if (st) db_ = nullptr;
  return st;
}

}  // namespace zv::services::rag_engine::sql
