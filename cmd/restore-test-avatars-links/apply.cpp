#include "cmd/restore-test-avatars-links/apply.hpp"

#include "cmd/restore-test-avatars-links/records.hpp"

#include "fixturelinks/rows.hpp"
#include "fixturelinks/transaction.hpp"

#include "platform/path/path.hpp"

namespace restore {
namespace {

using platform::error::Error;
using platform::error::Result;

const fixturelinks::TransactionMessages& restoreMessages() {
  static const fixturelinks::TransactionMessages m{
      .beginFailed =
          "cannot begin restore transaction; database links unchanged",
      .changed =
          "fixture avatar changed since the plan was read; no database links "
          "restored",
      .updateFailed = "avatar link restore failed; transaction rolled back",
      .countMismatch = "avatar restore count mismatch; transaction rolled back",
      .notHeld =
          "restored avatar link not held before commit; transaction rolled "
          "back",
      .rereadFailed = "avatar link restore failed; transaction rolled back",
      .commitUncertain =
          "avatar restore commit result uncertain; inspect backup and "
          "database before retrying",
  };
  return m;
}

// True when the fixture rows are exactly the planned ones, each at its
// legacy URL.
bool allLegacy(const std::vector<fixturelinks::FixtureRow>& rows,
               const std::vector<fixturelinks::LinkChange>& plan) {
  if (rows.size() != plan.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ID != plan[i].ID || rows[i].AvatarURL != plan[i].To) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> applyRestore(platform::clock::Context& ctx,
                          platform::mysql::Database& db, fixturelinks::World& w,
                          const platform::common::Fd& dir,
                          const std::string& backupDir,
                          const std::vector<fixturelinks::LinkChange>& plan) {
  // Held until restored.json and the result report are out.
  fixturelinks::CommitWindow window(
      {w.signals, &w.err}, "put back",
      "writing restored.json, checking them and writing its report");
  auto switched =
      fixturelinks::SwitchLinks(ctx, db, plan, restoreMessages(), window);
  if (!switched.ok()) return switched.error();
  if (switched.value() == 0) {
    // The locked rows showed every link at its legacy URL already (a restore
    // run while the migration is still uploading, or a second one racing
    // the first): nothing was changed, so there is nothing to record, and no
    // restored.json may stand in the way of the real undo later.
    return writeResultReport(w.out, backupDir, 0,
                             static_cast<int64_t>(plan.size()));
  }

  // The record is written from what the transaction committed before
  // anything else can fail: a connection lost after the COMMIT must not lose
  // the account of the changes, nor leave a rerun that finds nothing to do
  // as the only trace of them.
  const int64_t users = static_cast<int64_t>(plan.size());
  std::string path = platform::path::Join({backupDir, "restored.json"});
  if (!writeRestoredRecord(dir, path, backupDir, users, plan).ok()) {
    return Error(
        "links restored but restore record could not be written; inspect "
        "database");
  }

  auto after = fixturelinks::ReadFixtureRows(ctx, db);
  if (!after.ok()) {
    return Error(
        "links restored and restored.json written, but the check "
        "after the commit failed: " +
            after.error().message() + "; inspect database",
        after.error());
  }
  if (!allLegacy(after.value(), plan)) {
    return Error("post-restore verification failed");
  }
  return writeResultReport(w.out, backupDir, switched.value(), users);
}

}  // namespace restore
