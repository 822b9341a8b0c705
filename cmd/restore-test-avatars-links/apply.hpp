#pragma once

#include "fixturelinks/transaction.hpp"
#include "fixturelinks/world.hpp"

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <vector>

namespace restore {

// The locked, checked restore of plan in one transaction, restored.json in
// the directory dir (backupDir as the run opened and checked it) from the
// changes committed, the check after the commit that every fixture profile
// holds its legacy URL, and the result report. A failed read in that check is
// "links restored and restored.json written, but the check after the commit
// failed: CAUSE; inspect database". When the locked rows show nothing to
// restore, the transaction is rolled back, no record is written and the report
// says "restored":0. Every failure before the commit leaves every link as it
// was.
platform::error::Result<void> applyRestore(
    platform::clock::Context& ctx, platform::mysql::Database& db,
    fixturelinks::World& w, const platform::common::Fd& dir,
    const std::string& backupDir,
    const std::vector<fixturelinks::LinkChange>& plan);

}  // namespace restore
