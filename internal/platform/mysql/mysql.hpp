#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::mysql {

// A bound statement parameter: a signed 64-bit integer or a text.
using Value = std::variant<int64_t, std::string>;

// The rows of one query. next() moves to the next row and returns false at
// the end or on failure; err() then tells which. Column reads report a NULL or
// a value that does not convert as an error. close() may be called more than
// once; the destructor calls it.
class Rows {
 public:
  virtual ~Rows() = default;
  virtual bool next() = 0;
  virtual Result<std::string> text(int column) = 0;
  virtual Result<int64_t> int64(int column) = 0;
  virtual Result<void> err() = 0;
  virtual void close() = 0;
};

// Statements with bound parameters ("?" placeholders), never spliced.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual Result<std::unique_ptr<Rows>> query(
      Context& ctx, std::string_view sql, const std::vector<Value>& params) = 0;
  // Returns the number of rows the statement changed.
  virtual Result<int64_t> exec(Context& ctx, std::string_view sql,
                               const std::vector<Value>& params) = 0;
};

// A transaction on one connection. Destroyed without a successful commit(),
// it rolls back; after commit(), successful or not, rollback does nothing.
class Transaction : public Querier {
 public:
  virtual Result<void> commit() = 0;
  virtual void rollback() = 0;
};

// The pool: opened without connecting; a connection is made on first use and
// reused by the run's sequential stages.
class Database : public Querier {
 public:
  virtual Result<std::unique_ptr<Transaction>> begin(Context& ctx) = 0;
  virtual void close() = 0;
};

// A parsed data source name, in the form
// [user[:password]@][net[(addr)]]/dbname[?param=value&...].
struct Dsn {
  std::string user;
  std::string password;
  std::string net;   // "tcp" when absent
  std::string addr;  // "127.0.0.1:3306" when absent; ":3306" added when no port
  std::string dbname;
  // Parameters other than the typed ones below, by name, as given. ParseDsn
  // refuses any parameter it does not know, so it leaves this empty;
  // FormatDsn writes whatever it holds.
  std::map<std::string, std::string> params;

  std::string charset;
  std::string collation;
  std::string tls;  // "", "true", "false", "skip-verify", "preferred"
  std::string timeout, readTimeout, writeTimeout, loc;
  bool parseTime = false;
  bool allowNativePasswords = true;
  bool allowCleartextPasswords = false;
  bool clientFoundRows = false;
  bool interpolateParams = false;
  bool rejectReadOnly = false;
  int64_t maxAllowedPacket = 64 << 20;

  friend bool operator==(const Dsn&, const Dsn&) = default;
};

// Parses a DSN; the error's text never holds any part of it.
Result<Dsn> ParseDsn(std::string_view text);
// Writes a DSN back into text that ParseDsn reads as the same value (a user
// name with ":" cannot be written).
std::string FormatDsn(const Dsn& dsn);
// Parses a duration in the DSN's form: an optional sign, then one or more
// decimal numbers with a unit each ("30s", "1.5h", "1m30s", "500ms"; units
// ns, us, µs, ms, s, m, h), or "0". The error holds no part of the text.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The storage engine of a table of the connection's current database, as the
// server names it ("InnoDB", "MyISAM"); "" when there is no such base table
// (a view has no engine). The error's text holds no part of the name.
Result<std::string> TableEngine(Context& ctx, Querier& db,
                                std::string_view table);

// Opens databases; the real one is MariaDB Connector/C.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::unique_ptr<Database>> open(std::string_view dsn) = 0;
};

}  // namespace platform::mysql
