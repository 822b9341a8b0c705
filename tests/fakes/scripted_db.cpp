/*
 * Plays a MySQL database from a script. Statements, including BEGIN, COMMIT and ROLLBACK, go
 * through ScriptedDatabase::answer, which logs them and picks an Answer: a planned failure first,
 * then the newest matching rule, then a default. The callers turn that Answer into an error, a row
 * cursor, an affected count or a transaction. Cursors, transactions and lent databases hold a
 * reference to the scripted database and update its log or counters, even while being destroyed,
 * so it must outlive them.
 */
#include "tests/fakes/scripted_db.hpp"

#include <charconv>
#include <utility>

namespace fakes {
namespace {

using platform::error::Error;
using platform::error::Result;
namespace mysql = platform::mysql;

// A cursor over its own copy of the answer, so later changes to the script do not reach it.
// Comparing rowsOpened with rowsClosed shows a test whether a cursor was left open.
class scriptedRows final : public mysql::Rows {
 public:
  scriptedRows(ScriptedDatabase& db, Answer a) : db_(db), a_(std::move(a)) {
    ++db_.rowsOpened;
  }
  ~scriptedRows() override { close(); }

  bool next() override {
    if (closed_ || at_ >= a_.rows.size()) return false;
    // at_ is the next row and cur_ the one being read. When the rows run out cur_ stays, so the
    // last row can still be read until close.
    cur_ = at_++;
    ++db_.rowsFetched;
    return true;
  }
  Result<std::string> text(int column) override {
    auto cell = at(column);
    if (!cell.ok()) return cell.error();
    const auto& v = cell.value()->value;
    // A cell may hold an error, which makes the read of that one column fail while the rest of the
    // row stays readable.
    if (const auto* e = std::get_if<Error>(&v)) return *e;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    // Numbers can be read as text, so 42 gives "42"; int64 does the reverse for text that is a
    // number.
    if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    return Error("sql: column is NULL");
  }
  Result<int64_t> int64(int column) override {
    auto cell = at(column);
    if (!cell.ok()) return cell.error();
    const auto& v = cell.value()->value;
    if (const auto* e = std::get_if<Error>(&v)) return *e;
    if (const auto* n = std::get_if<int64_t>(&v)) return *n;
    if (const auto* s = std::get_if<std::string>(&v)) {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
      // The whole text must be consumed: "12x" stops at the "x" and is refused, as are "" and a
      // value too large for 64 bits.
      if (ec == std::errc() && end == s->data() + s->size()) return n;
      return Error("sql: column " + std::to_string(column) +
                   " is not an integer");
    }
    return Error("sql: column is NULL");
  }
  Result<void> err() override {
    // The scripted end error is returned whenever it is asked for, whether or not the rows have
    // been read.
    if (a_.end) return *a_.end;
    return platform::error::Ok();
  }
  void close() override {
    // Makes a second close harmless, so an explicit close followed by the destructor counts once.
    if (closed_) return;
    closed_ = true;
    ++db_.rowsClosed;
  }

 private:
  Result<const Cell*> at(int column) const {
    // cur_ starts at the largest size_t, so a read before the first next fails the bounds test. A
    // negative column is caught before the cast would turn it into a huge index.
    if (closed_ || cur_ >= a_.rows.size() || column < 0 ||
        static_cast<size_t>(column) >= a_.rows[cur_].size()) {
      return Error("sql: no such column " + std::to_string(column));
    }
    return &a_.rows[cur_][static_cast<size_t>(column)];
  }

  ScriptedDatabase& db_;
  Answer a_;
  size_t at_ = 0;
  size_t cur_ = static_cast<size_t>(-1);
  bool closed_ = false;
};

class scriptedTransaction final : public mysql::Transaction {
 public:
  explicit scriptedTransaction(ScriptedDatabase& db) : db_(db) {}
  // A transaction dropped without commit or rollback leaves a ROLLBACK in the log, where a test
  // can look for it.
  ~scriptedTransaction() override { rollback(); }

  Result<std::unique_ptr<mysql::Rows>> query(
      platform::clock::Context&, std::string_view sql,
      const std::vector<mysql::Value>& params) override {
    // The last member marks the statement as sent inside a transaction; the same call on the
    // database passes false.
    Answer a = db_.answer({std::string(sql), params, true});
    if (a.error) return *a.error;
    return std::unique_ptr<mysql::Rows>(
        std::make_unique<scriptedRows>(db_, std::move(a)));
  }
  Result<int64_t> exec(platform::clock::Context&, std::string_view sql,
                       const std::vector<mysql::Value>& params) override {
    Answer a = db_.answer({std::string(sql), params, true});
    if (a.error) return *a.error;
    return a.affected;
  }
  Result<void> commit() override {
    // Set before the answer is known, so a COMMIT that fails is not followed by a ROLLBACK in the
    // log.
    done_ = true;
    Answer a = db_.answer({"COMMIT", {}, true});
    if (a.error) return *a.error;
    return platform::error::Ok();
  }
  void rollback() override {
    if (done_) return;
    done_ = true;
    (void)db_.answer({"ROLLBACK", {}, true});
  }

 private:
  ScriptedDatabase& db_;
  bool done_ = false;
};

// The scripted database, lent: closing or destroying it leaves the test's
// own object as it is, apart from its closed flag.
class lentDatabase final : public mysql::Database {
 public:
  // Keeps a reference only, so the owner of this wrapper can delete it without touching the
  // scripted database.
  explicit lentDatabase(ScriptedDatabase& db) : db_(db) {}
  Result<std::unique_ptr<mysql::Rows>> query(
      platform::clock::Context& ctx, std::string_view sql,
      const std::vector<mysql::Value>& params) override {
    return db_.query(ctx, sql, params);
  }
  Result<int64_t> exec(platform::clock::Context& ctx, std::string_view sql,
                       const std::vector<mysql::Value>& params) override {
    return db_.exec(ctx, sql, params);
  }
  Result<std::unique_ptr<mysql::Transaction>> begin(
      platform::clock::Context& ctx) override {
    return db_.begin(ctx);
  }
  void close() override { db_.close(); }

 private:
  ScriptedDatabase& db_;
};

}  // namespace

Answer Answer::Rows(std::vector<Row> rows) {
  Answer a;
  a.rows = std::move(rows);
  return a;
}

Answer Answer::Affected(int64_t n) {
  Answer a;
  a.affected = n;
  return a;
}

Answer Answer::Fails(Error e) {
  Answer a;
  a.error = std::move(e);
  return a;
}

// The answer is held by value in the lambda, so each match returns a new copy and the rule can
// serve repeatedly.
void ScriptedDatabase::on(std::string sqlPart, Answer answer) {
  on(std::move(sqlPart),
     Responder([answer](const Statement&) { return answer; }));
}

void ScriptedDatabase::on(std::string sqlPart, Responder responder) {
  rules_.push_back({std::move(sqlPart), std::move(responder)});
}

// n counts from 1 over the whole log, with BEGIN, COMMIT and ROLLBACK included: after a BEGIN,
// failAt(2, e) hits the first statement of the transaction. A second call for the same n replaces
// the error.
void ScriptedDatabase::failAt(size_t n, Error e) {
  failures_.insert_or_assign(n, std::move(e));
}

Answer ScriptedDatabase::answer(Statement s) {
  // Logged first, so the log's size is this statement's own number and failed statements are
  // recorded too.
  log.push_back(std::move(s));
  const Statement& logged = log.back();
  if (auto f = failures_.find(log.size()); f != failures_.end()) {
    return Answer::Fails(f->second);
  }
  // Newest rule first, so a test can override a general rule set up earlier. With "SELECT" and
  // then "SELECT id", the statement "SELECT id FROM t" gets the second; added the other way round,
  // "SELECT" would hide it.
  for (auto r = rules_.rbegin(); r != rules_.rend(); ++r) {
    if (logged.sql.find(r->part) != std::string::npos) {
      // Copies: the responder may add statements to the log and rules to
      // the table, which moves both.
      Statement copy = logged;
      Responder chosen = r->responder;
      return chosen(copy);
    }
  }
  // A statement that no rule matches is not an error; it gets the default answer.
  return Answer();
}

Result<std::unique_ptr<mysql::Rows>> ScriptedDatabase::query(
    platform::clock::Context&, std::string_view sql,
    const std::vector<mysql::Value>& params) {
  Answer a = answer({std::string(sql), params, false});
  // Returned before a cursor exists, so a failed query does not count in rowsOpened.
  if (a.error) return *a.error;
  return std::unique_ptr<mysql::Rows>(
      std::make_unique<scriptedRows>(*this, std::move(a)));
}

Result<int64_t> ScriptedDatabase::exec(
    platform::clock::Context&, std::string_view sql,
    const std::vector<mysql::Value>& params) {
  Answer a = answer({std::string(sql), params, false});
  if (a.error) return *a.error;
  return a.affected;
}

Result<std::unique_ptr<mysql::Transaction>> ScriptedDatabase::begin(
    platform::clock::Context&) {
  // BEGIN is answered like other statements, so a rule or failAt can refuse it. No transaction
  // object is made then, and no ROLLBACK follows.
  Answer a = answer({"BEGIN", {}, false});
  if (a.error) return *a.error;
  return std::unique_ptr<mysql::Transaction>(
      std::make_unique<scriptedTransaction>(*this));
}

std::vector<std::string> ScriptedDatabase::statements() const {
  std::vector<std::string> out;
  for (const Statement& s : log) out.push_back(s.sql);
  return out;
}

size_t ScriptedDatabase::count(std::string_view part) const {
  size_t n = 0;
  // Counts statements, not occurrences: one that contains the part twice adds 1. An empty part
  // matches every statement.
  for (const Statement& s : log) n += s.sql.find(part) != std::string::npos;
  return n;
}

Result<std::unique_ptr<mysql::Database>> ScriptedConnector::open(
    const mysql::Dsn& dsn) {
  // Recorded before the error test, so refused attempts are counted as well.
  opened.push_back(dsn);
  if (openError) return *openError;
  // The caller owns and deletes only the wrapper; each open lends the same database, so all
  // connections share one log and one set of rules.
  return std::unique_ptr<mysql::Database>(std::make_unique<lentDatabase>(db_));
}

}  // namespace fakes
