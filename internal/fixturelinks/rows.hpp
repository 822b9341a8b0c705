#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fixturelinks {

// Refuses unless users and user_profiles are InnoDB tables: on any other
// engine the row locks hold nothing and a rollback undoes nothing, so a
// failure halfway would leave some links changed. A view is refused too; a
// table that is not there at all passes, and the fixture read that follows
// reports it as it reports any failed read. Reads only. Errors:
// "cannot read table engines" (wrapping the cause) and "table T is not
// transactional (InnoDB); refusing to run, nothing changed".
platform::Result<void> RequireTransactionalTables(platform::Context& ctx,
                                                  platform::mysql::Querier& db);

// One live fixture user of the batch and its avatar link as stored.
struct FixtureRow {
  int64_t ID = 0;
  std::string PublicID;
  std::string AvatarURL;
};

// Reads every test user of the fixture batch that is not deleted, joined with
// its profile, in ascending user id, handing each row to each as it arrives
// and stopping at the first error each returns (that error comes back
// unchanged). A failed query is "cannot load fixture profiles" (the server's
// text may name hosts or schema details); a column that does not read, or
// the iteration's own failure, comes back as its own error.
platform::Result<void> ReadFixtureRows(
    platform::Context& ctx, platform::mysql::Querier& db,
    const std::function<platform::Result<void>(FixtureRow)>& each);

// All of them, the same way.
platform::Result<std::vector<FixtureRow>> ReadFixtureRows(
    platform::Context& ctx, platform::mysql::Querier& db);

// The avatar file of each fixture public id, from the fixture definition.
std::map<std::string, std::string> AvatarFileByPublicID();

// The link a fixture avatar file had before the move: the legacy base, "/"
// and the file name.
std::string LegacyURL(const std::string& avatarFile);

// Locks the profile of user id with public id publicID, still a live test
// user of the batch (SELECT ... FOR UPDATE), and returns its link; nothing
// when the row is gone, no longer qualifies or cannot be read.
std::optional<std::string> LockFixtureLink(platform::Context& ctx,
                                           platform::mysql::Transaction& tx,
                                           int64_t id,
                                           const std::string& publicID);

// The same locking read, its rows left to the caller.
platform::Result<std::unique_ptr<platform::mysql::Rows>> LockFixtureRows(
    platform::Context& ctx, platform::mysql::Transaction& tx, int64_t id,
    const std::string& publicID);

}  // namespace fixturelinks
