#pragma once

#include "platform/mysql/mysql.hpp"

namespace platform::mysql {

// Databases over MariaDB Connector/C: server-side prepared statements only,
// character set utf8mb4, affected rows counted as changed rows unless the DSN
// sets clientFoundRows. Every statement is bounded by its context: when the
// context ends, the connection's socket is shut down so that the statement in
// progress fails at once. The DSN parameters parseTime, loc, collation,
// interpolateParams and rejectReadOnly are read but change nothing here: no
// value is converted to a time, parameters are always bound on the server,
// and the character set alone picks the connection's collation.
//
// open() fails only for a network other than tcp or unix; a TCP address
// without a valid port fails at the first statement, like a refused login.
class MariaDbConnector final : public Connector {
 public:
  error::Result<std::unique_ptr<Database>> open(const Dsn& dsn) override;
};

// Process-wide library setup, once in main.
class LibraryGuard {
 public:
  LibraryGuard();
  ~LibraryGuard();
  LibraryGuard(const LibraryGuard&) = delete;
  LibraryGuard& operator=(const LibraryGuard&) = delete;
};

}  // namespace platform::mysql
