/*
 * Moves the planned avatar links in one database transaction, then checks and records the outcome.
 * The planned rows go to SwitchLinks with this command's error texts; once it succeeds, the plan
 * is read afresh from the database, then result.json and the report are written. An error after
 * the commit leaves the new links in place.
 */
#include "cmd/migrate-test-avatars-cos/link.hpp"

#include "cmd/migrate-test-avatars-cos/plan.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/transaction.hpp"

#include "platform/path/path.hpp"

#include <string>

namespace migrate {
namespace {

using platform::error::Error;
using platform::error::Result;

const fixturelinks::TransactionMessages& linkMessages() {
  static const fixturelinks::TransactionMessages m{
      .beginFailed = fixturelinks::PassBeginErrorUp{},
      .changed =
          "fixture avatar changed during upload; no database links updated",
      .updateFailed = "avatar link update failed; transaction rolled back",
      .countMismatch = "avatar update count mismatch; transaction rolled back",
      // Read again under its lock before the commit, every planned row must
      // hold exactly its new link: a server that cuts an overlong value, a
      // trigger that rewrites it or an update that reached another row all
      // show here.
      .notHeld = "avatar update count mismatch; transaction rolled back",
      .rereadFailed = "avatar link update failed; transaction rolled back",
      .commitUncertain =
          "avatar transaction commit result uncertain; inspect backup and "
          "database before retrying",
  };
  return m;
}

}  // namespace

Result<void> linkTransaction(runState& s, fixturelinks::World& w,
                             const platform::common::Fd& backupDir) {
  // The old link travels with the new one, so a row edited since the plan was read stops the
  // switch.
  std::vector<fixturelinks::LinkChange> changes;
  changes.reserve(s.plan.size());
  for (const replacement& r : s.plan) {
    changes.push_back({r.ID, r.PublicID, r.OldURL, r.NewURL});
  }
  // Held until result.json and the result report are out.
  fixturelinks::CommitWindow window(
      {w.signals, &w.err}, "switched",
      "checking them and writing result.json and its report");
  auto switched =
      fixturelinks::SwitchLinks(s.ctx, s.db, changes, linkMessages(), window);
  // An error does not prove the links unchanged: if the commit's answer is lost, all may already
  // be switched.
  if (!switched.ok()) return switched.error();
  const int64_t updated = switched.value();

  // A switched row now plans its current link onto itself, so any row whose OldURL still differs
  // from NewURL was not switched.
  auto after = planRows(s.ctx, s.db, s.assets);
  if (!after.ok()) return after.error();
  for (const replacement& r : after.value()) {
    if (r.OldURL != r.NewURL) return Error("post-commit verification failed");
  }

  // With 50 of 100 links already switched, users is 100 and updated 50; ten assets give 20
  // objects, an image and a thumbnail apiece.
  resultValues result;
  result.backup = s.opts.backupDir;
  result.bucket = s.storage.bucket;
  result.users = static_cast<int64_t>(after.value().size());
  result.updated = updated;
  result.objects = fixturelinks::ObjectCount(s.assets.size());
  result.publicURLsVerified = result.objects;
  std::string path = platform::path::Join({s.opts.backupDir, "result.json"});
  if (!writeResultRecord(backupDir, path, result).ok()) {
    return Error(
        "links committed but result record could not be written; inspect "
        "database");
  }
  // A failed report still fails the run, although the links are committed and result.json exists.
  return writeResultReport(w.out, result);
}

}  // namespace migrate
