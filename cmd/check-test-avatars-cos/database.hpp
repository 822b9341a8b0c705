#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"

#include "platform/clock/clock.hpp"
#include "platform/mysql/mysql.hpp"

namespace check {

// The login (the first statement makes it), the server's version, the two
// tables' engines, the fixture rows, and the privileges the apply needs,
// proven by the apply's own locking read of every fixture row and one UPDATE
// that matches no row, inside a transaction that is always rolled back.
// Writes a line for each finding; never changes a row.
databaseFacts checkDatabase(platform::clock::Context& ctx,
                            platform::mysql::Database& db, findings& f);

}  // namespace check
