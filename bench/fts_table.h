#pragma once
// The SQLite FTS5 table the store benchmarks compare with: the same texts our index holds
// (statement, space, quote) in one on-disk table, and the statement the `sqlite3` command is
// given for a match.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/bench_corpus.h"

namespace tessary::bench {

// Writes the table of the corpus's ideas at `db_path` unless it is there already.
inline bool make_fts(const std::string& corpus, const std::filesystem::path& db_path) {
  namespace fs = std::filesystem;
  if (fs::exists(db_path)) return true;
  const fs::path tmp = db_path.string() + ".tmp";
  fs::remove(tmp);
  sqlite3* db = nullptr;
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "CREATE VIRTUAL TABLE ideas USING fts5(body)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ideas(body) VALUES (?)", -1, &ins, nullptr);
  for_each_idea(corpus, [&](const nlohmann::json& j) {
    const std::string text = j.value("statement", "") + " " + j.value("quote", "");
    sqlite3_bind_text(ins, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::rename(tmp, db_path);
  return true;
}

// The best six of an FTS5 match expression, the expression inside an SQL string literal.
inline std::string fts_select(const std::string& match) {
  std::string literal;
  for (char c : match) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return "SELECT rowid, body FROM ideas WHERE ideas MATCH '" + literal +
         "' ORDER BY bm25(ideas) LIMIT 6;";
}

}  // namespace tessary::bench
