#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fixturelinks {

// Locks the profile of user id with public id publicID, still a live test
// user of the batch (SELECT ... FOR UPDATE), and returns its link; nothing
// when the row is gone, no longer qualifies or cannot be read.
std::optional<std::string> LockFixtureLink(platform::clock::Context& ctx,
                                           platform::mysql::Transaction& tx,
                                           int64_t id,
                                           const std::string& publicID);

// The same locking read, its rows left to the caller.
platform::error::Result<std::unique_ptr<platform::mysql::Rows>> LockFixtureRows(
    platform::clock::Context& ctx, platform::mysql::Transaction& tx, int64_t id,
    const std::string& publicID);

}  // namespace fixturelinks
