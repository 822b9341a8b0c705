#pragma once

#include "platform/common/owner.hpp"

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

using Row = std::vector<std::optional<std::string>>;

// A database on the scratch server, reached as an administrator over its
// socket. Fresh() makes a new uniquely named database with the application's
// three tables; Im() empties and recreates the database "im", the only name
// the command accepts (tests that use it hold the CTest lock "sandbox_im").
// Connecting or creating throws std::runtime_error.
class ScratchDb {
 public:
  static ScratchDb Fresh();
  static ScratchDb Im();
  ~ScratchDb();
  ScratchDb(ScratchDb&&) noexcept;
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  const std::string& name() const { return name_; }
  // A DSN for the application user, e.g. "migrator:pw@tcp(127.0.0.1:3307)/im".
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
  explicit ScratchDb(std::string name, bool dropOnExit);
  std::string name_;
  bool drop_ = false;
  std::unique_ptr<MYSQL, platform::CallRelease<mysql_close>> conn_;
};

// The three tables the command relies on.
extern const char* const SchemaSql;

}  // namespace support
