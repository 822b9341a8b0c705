#pragma once

#include "platform/common/owner.hpp"

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

class TestNetwork;

using Row = std::vector<std::optional<std::string>>;

// A database on the scratch server with the application's three tables,
// reached as an administrator over its socket. Fresh() makes a new uniquely
// named one, dropped by the destructor. PrivateIm() makes one too, which the
// commands reach as "im", the only name they accept: while it lives the
// calling thread is in a TestNetwork of its own, so that every client
// started from there that logs in to "im" at 127.0.0.1:3307 is in this
// database; tests run side by side so. Im() empties and recreates the
// sandbox's own database "im" and leaves it behind, as an operator would
// find it (the rehearsals; no two at once). Connecting or creating throws
// std::runtime_error.
class ScratchDb {
 public:
  static ScratchDb Fresh();
  static ScratchDb PrivateIm();
  static ScratchDb Im();
  ~ScratchDb();
  ScratchDb(ScratchDb&&) noexcept;
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  // The database's name on the server, for the administrator's SQL.
  const std::string& name() const { return name_; }
  // A DSN for the application user, e.g. "migrator:pw@tcp(127.0.0.1:3307)/im"
  // for Im().
  std::string dsn() const;
  static std::string User();
  static std::string Password();

  // Runs SQL as the administrator in this database; fails the test on error.
  void exec(const std::string& sql) const;
  std::vector<Row> query(const std::string& sql) const;
  // SQL string literal for s (quotes and backslashes escaped).
  static std::string Quote(const std::string& s);
  // The same, or NULL for nullopt.
  static std::string QuoteOrNull(const std::optional<std::string>& s);

 private:
  ScratchDb(std::string name, std::string loginName, bool dropOnExit);
  std::string name_;
  // The name clients log in with: "im" for Im(), else name_.
  std::string loginName_;
  bool drop_ = false;
  std::unique_ptr<MYSQL, platform::common::CallRelease<mysql_close>> conn_;
  std::unique_ptr<TestNetwork> network_;
};

// The three tables the command relies on.
extern const char* const SchemaSql;

}  // namespace support
