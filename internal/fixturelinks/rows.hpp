#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixturelinks {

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
platform::error::Result<void> ReadFixtureRows(
    platform::clock::Context& ctx, platform::mysql::Querier& db,
    const std::function<platform::error::Result<void>(FixtureRow)>& each);

// All of them, the same way.
platform::error::Result<std::vector<FixtureRow>> ReadFixtureRows(
    platform::clock::Context& ctx, platform::mysql::Querier& db);

}  // namespace fixturelinks
