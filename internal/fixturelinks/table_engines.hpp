#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

namespace fixturelinks {

// Refuses unless users and user_profiles are InnoDB tables: on any other
// engine the row locks hold nothing and a rollback undoes nothing, so a
// failure halfway would leave some links changed. A view is refused too; a
// table that is not there at all passes, and the fixture read that follows
// reports it as it reports any failed read. Reads only. Errors:
// "cannot read table engines" (wrapping the cause) and "table T is not
// transactional (InnoDB); refusing to run, nothing changed".
platform::error::Result<void> RequireTransactionalTables(
    platform::clock::Context& ctx, platform::mysql::Querier& db);

}  // namespace fixturelinks
