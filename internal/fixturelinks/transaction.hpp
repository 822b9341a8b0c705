#pragma once

#include "fixturelinks/signal_hold.hpp"

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace fixturelinks {

// One fixture link as the plan found it (From) and as it must end (To).
// From equal to To: the row is locked and confirmed but not written.
struct LinkChange {
  int64_t ID = 0;
  std::string PublicID;
  std::string From;
  std::string To;
};

// Where a transaction that could not be opened ends the run with the error of
// begin() as it came, without a line of the command's own.
struct PassBeginErrorUp {};

// The lines a failure of the transaction ends the run with; each command
// words them for what it changes.
struct TransactionMessages {
  // A transaction that could not be opened: this line, with the error of
  // begin() kept as its cause, or that error itself.
  std::variant<std::string, PassBeginErrorUp> beginFailed;
  // A locked row that no longer holds From, or no longer qualifies.
  std::string changed;
  // An update the server refused.
  std::string updateFailed;
  // An update that did not change exactly one row.
  std::string countMismatch;
  // A row that, read again under its lock before the commit, does not hold
  // To, is gone or shows more than once.
  std::string notHeld;
  // That second read failing.
  std::string rereadFailed;
  // A commit whose outcome is unknown.
  std::string commitUncertain;
};

// The checked switch of every link in one transaction: every row locked with
// the locking read and compared with From before any update, then each update
// guarded by the current value (WHERE user_id=? AND avatar_url=From) and
// required to change exactly one row, then every row read again under its
// lock, required to be there exactly once and to hold To, then COMMIT.
// beforeCommit runs right before the COMMIT is sent: where the caller opens
// the window that an interrupt must not cut, up to its record of the result.
// Returns the number of rows written. When every locked row already holds
// its To, nothing is written: the transaction is rolled back instead of
// committed, beforeCommit is not called, and the result is 0. Every failure
// before the commit rolls the transaction back.
platform::error::Result<int64_t> SwitchLinks(
    platform::clock::Context& ctx, platform::mysql::Database& db,
    const std::vector<LinkChange>& changes, const TransactionMessages& messages,
    const std::function<void()>& beforeCommit);

// SwitchLinks with window opened right before the COMMIT and told once the
// COMMIT is answered. The same result and errors.
platform::error::Result<int64_t> SwitchLinks(
    platform::clock::Context& ctx, platform::mysql::Database& db,
    const std::vector<LinkChange>& changes, const TransactionMessages& messages,
    CommitWindow& window);

}  // namespace fixturelinks
