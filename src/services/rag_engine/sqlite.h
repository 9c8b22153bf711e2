#pragma once
// A thin owner of one SQLite connection and its prepared statements. Errors
// are SQLite's own description of the fault.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::rag_engine::sql {

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  ~Stmt() { sqlite3_finalize(s_); }

  Stmt& bind(int i, std::string_view text);
  Stmt& bind(int i, int64_t value);
  Stmt& bind_blob(int i, std::string_view bytes);

  // One step: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();
  Status reset();

  std::string text(int col) const;
  bool is_text(int col) const { return sqlite3_column_type(s_, col) == SQLITE_TEXT; }
  int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
  double real(int col) const { return sqlite3_column_double(s_, col); }
  int type(int col) const { return sqlite3_column_type(s_, col); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  ~Db();

  // Read-write, created when missing, extended result codes, 5 s busy wait.
  static Result<Db> open(const std::string& path);

  Result<Stmt> prepare(std::string_view sql);
  // Runs one or more statements with no parameters.
  Status exec(const char* sql);
  std::string error() const { return sqlite3_errmsg(db_); }
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Rolls back an open transaction unless it was committed.
class Tx {
 public:
  static Result<Tx> begin(Db& db, const char* begin_sql = "BEGIN");
  Tx(Tx&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Status commit();

 private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

}  // namespace zv::services::rag_engine::sql
