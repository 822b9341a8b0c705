#pragma once

#include "fixturelinks/backup.hpp"
#include "fixturelinks/rows.hpp"
#include "fixturelinks/transaction.hpp"

#include "platform/error/error.hpp"

#include <vector>

namespace restore {

// The restore of every recorded link against the fixture rows as they are
// now: a row at its new URL goes back to its legacy URL, a row already at its
// legacy URL is only locked and confirmed. A row at any other value, a
// recorded profile missing from the rows, a row that the record does not list
// or whose public id differs refuses the whole plan with one line naming the
// profile id; the lowest such id is named.
platform::error::Result<std::vector<fixturelinks::LinkChange>> planRestore(
    const std::vector<fixturelinks::FixtureRow>& rows,
    const std::vector<fixturelinks::RecordedLink>& record);

// How many planned changes write a row.
int64_t countWrites(const std::vector<fixturelinks::LinkChange>& plan);

}  // namespace restore
