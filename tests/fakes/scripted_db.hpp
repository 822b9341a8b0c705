#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fakes {

// One column of a scripted row: a text, an integer, NULL, or a read that
// fails with its own error. An integer reads as its decimal text too; a text
// reads as an integer only when it is one. A NULL read fails with "sql:
// column is NULL".
struct Cell {
  Cell(std::string text) : value(std::move(text)) {}       // NOLINT
  Cell(const char* text) : value(std::string(text)) {}     // NOLINT
  Cell(int64_t n) : value(n) {}                            // NOLINT
  Cell(std::nullopt_t) {}                                  // NOLINT
  Cell(platform::error::Error e) : value(std::move(e)) {}  // NOLINT
  std::variant<std::monostate, std::string, int64_t, platform::error::Error>
      value;
};
using Row = std::vector<Cell>;

// What one statement answers: a failure of the statement itself, or else a
// query's rows (whose iteration may end with an error instead of the end) or
// an exec's count of changed rows.
struct Answer {
  std::optional<platform::error::Error> error;
  std::vector<Row> rows;
  std::optional<platform::error::Error> end;
  int64_t affected = 0;

  static Answer Rows(std::vector<Row> rows);
  static Answer Affected(int64_t n);
  static Answer Fails(platform::error::Error e);
};

// One statement as the fake received it. Beginning, committing and rolling
// back a transaction are statements too, with the texts "BEGIN", "COMMIT"
// and "ROLLBACK"; inTransaction tells whether it went through a transaction.
struct Statement {
  std::string sql;
  std::vector<platform::mysql::Value> params;
  bool inTransaction = false;
};

// A database that answers from a table of rules and records every statement
// in order. A rule answers each statement whose text contains its part; the
// rule added last wins. A statement no rule answers succeeds with no rows
// and no changed row. failAt makes one chosen statement fail whatever the
// rules say. The transactions it begins refer to it, so it must outlive them.
class ScriptedDatabase final : public platform::mysql::Database {
 public:
  using Responder = std::function<Answer(const Statement&)>;

  void on(std::string sqlPart, Answer answer);
  void on(std::string sqlPart, Responder responder);
  // Statement number n (from 1, in the order of log) fails with e.
  void failAt(size_t n, platform::error::Error e);

  platform::error::Result<std::unique_ptr<platform::mysql::Rows>> query(
      platform::clock::Context& ctx, std::string_view sql,
      const std::vector<platform::mysql::Value>& params) override;
  platform::error::Result<int64_t> exec(
      platform::clock::Context& ctx, std::string_view sql,
      const std::vector<platform::mysql::Value>& params) override;
  platform::error::Result<std::unique_ptr<platform::mysql::Transaction>> begin(
      platform::clock::Context& ctx) override;
  void close() override { closed = true; }

  // The texts of log, in order.
  std::vector<std::string> statements() const;
  // How many statements so far contain part.
  size_t count(std::string_view part) const;

  std::vector<Statement> log;
  int rowsOpened = 0;
  int rowsClosed = 0;
  // Rows that next() moved to, over every result set.
  int rowsFetched = 0;
  bool closed = false;

  // The answer to one statement, after it is logged; used by the
  // transactions too.
  Answer answer(Statement s);

 private:
  struct rule {
    std::string part;
    Responder responder;
  };
  std::vector<rule> rules_;
  std::map<size_t, platform::error::Error> failures_;
};

// Opens the one scripted database for every DSN, lending it rather than
// handing it over: the test keeps it to read its log after the run. Records
// each DSN it was given; with openError set, opening fails with it.
class ScriptedConnector final : public platform::mysql::Connector {
 public:
  explicit ScriptedConnector(ScriptedDatabase& db) : db_(db) {}
  platform::error::Result<std::unique_ptr<platform::mysql::Database>> open(
      const platform::mysql::Dsn& dsn) override;

  std::vector<platform::mysql::Dsn> opened;
  std::optional<platform::error::Error> openError;

 private:
  ScriptedDatabase& db_;
};

}  // namespace fakes
