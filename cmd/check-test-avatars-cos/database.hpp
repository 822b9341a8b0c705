#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"

#include "platform/clock/clock.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <vector>

namespace check {

// The login (the first statement makes it), the server's version, the two
// tables' engines, the account's grants as the server lists them, the
// fixture rows, and what the link update depends on: the avatar column, the
// session's sql_mode, the triggers and CHECK constraints the account can
// see. Only SELECTs outside any transaction: nothing is locked, so a check
// that stops anywhere holds up no run beside it. Writes a line for each
// finding.
databaseFacts checkDatabase(platform::clock::Context& ctx,
                            platform::mysql::Database& db, findings& f);

// The fixture rows read once more, at the end, against the first reading;
// sets reread and rowsChanged.
void rereadLinks(platform::clock::Context& ctx, platform::mysql::Database& db,
                 databaseFacts& d, findings& f);

// The line of a failed login, without its "database: ": the client's own
// refusal, the server's, or why no connection was made.
std::string loginFailure(const databaseFacts& d);

// One privilege as the server lists it: table "" for one on the database or
// on every database, column "" for one on a whole table.
struct grantRow {
  std::string table;
  std::string column;
  std::string privilege;  // "SELECT", "UPDATE", "LOCK TABLES", ...
};

// The apply's privileges that the grants do not give, each as "P on T": SELECT
// on the three tables it reads, UPDATE of user_profiles.avatar_url and, on
// MySQL 8 (not MariaDB), the locking read's SELECT with UPDATE, DELETE or
// LOCK TABLES on each table it locks.
std::vector<std::string> missingGrants(const std::vector<grantRow>& grants,
                                       bool mariadb);

}  // namespace check
