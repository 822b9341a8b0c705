#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "fixturelinks/world.hpp"

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"

namespace migrate {

// The locked, checked switch of every link, the check after the commit,
// result.json in the backup directory backupDir (as the run opened it) and
// the result report.
platform::error::Result<void> linkTransaction(
    runState& s, fixturelinks::World& w, const platform::common::Fd& backupDir);

}  // namespace migrate
