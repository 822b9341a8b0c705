#include "cmd/restore-test-avatars-links/run.hpp"

#include "cmd/restore-test-avatars-links/apply.hpp"
#include "cmd/restore-test-avatars-links/plan.hpp"
#include "cmd/restore-test-avatars-links/records.hpp"
#include "cmd/restore-test-avatars-links/state.hpp"

#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/rows.hpp"
#include "fixturelinks/run_frame.hpp"
#include "fixturelinks/run_lock.hpp"
#include "fixturelinks/table_engines.hpp"

#include "platform/flags/flags.hpp"
#include "platform/path/path.hpp"

#include <optional>
#include <vector>

namespace restore {
namespace {

using platform::error::Error;
using platform::error::Result;

// The restore's flags, each bound to its place in opts.
void bindFlags(platform::flags::FlagSet& set, options& opts) {
  set.boolFlag(fixturelinks::OptApply, &opts.apply,
               "put the fixture links back to their legacy URLs; "
               "default is read-only");
  fixturelinks::BindConfirmDatabase(set, opts.confirmDatabase);
  set.stringFlag(fixturelinks::OptBackupDir, &opts.backupDir,
                 "backup directory of the apply to undo, under /www/backup");
}

Result<void> readRecord(const options& opts, const platform::fs::Root& root,
                        undoRecord& u) {
  auto dir = fixturelinks::OpenEarlierBackupDir(root, opts.backupDir,
                                                fixturelinks::LinksUnchanged);
  if (!dir.ok()) return dir.error();
  u.dir = std::move(dir).value();
  auto record = fixturelinks::ReadBeforeRecord(
      *u.dir, platform::path::Join({opts.backupDir, "before.json"}),
      fixturelinks::LinksUnchanged);
  if (!record.ok()) return record.error();
  u.before = std::move(record).value();
  if (opts.apply) {
    // An undo that was completed once is never repeated from the same
    // record: its restored.json is the account of what it changed.
    std::string path = platform::path::Join({opts.backupDir, "restored.json"});
    auto exists = platform::fs::ExistsAt(*u.dir, "restored.json", path);
    if (!exists.ok()) {
      return Error(exists.error().message() + fixturelinks::LinksUnchanged);
    }
    if (exists.value()) {
      return Error(path + " already exists; these links were restored before" +
                   fixturelinks::LinksUnchanged);
    }
  }
  return platform::error::Ok();
}

Result<void> stages(platform::clock::Context& ctx,
                    platform::mysql::Database& db, fixturelinks::World& w,
                    const options& opts, const undoRecord& u) {
  if (auto t = fixturelinks::RequireTransactionalTables(ctx, db); !t.ok()) {
    return t.error();
  }
  auto rows = fixturelinks::ReadFixtureRows(ctx, db);
  if (!rows.ok()) return rows.error();
  auto plan = planRestore(rows.value(), u.before);
  if (!plan.ok()) return plan.error();
  const int64_t users = static_cast<int64_t>(plan->size());
  if (!opts.apply) {
    return writeDryRunReport(w.out, opts.backupDir, countWrites(*plan), users);
  }
  return applyRestore(ctx, db, w, *u.dir, opts.backupDir, plan.value());
}

}  // namespace

int run(const std::vector<std::string>& args, fixturelinks::World& w) {
  auto p = fixturelinks::ParseOptions<options>(
      args, "restore-test-avatars-links", w.err, bindFlags);
  if (p.exitStatus) return *p.exitStatus;
  undoRecord u;
  // An apply works on /www/backup alone for its whole run: taken before the
  // record is even read, so that no other run can write restored.json, or
  // switch the links, between that reading and this run's commit. A dry run
  // writes nothing and takes no lock, so that it can look on beside a run.
  std::optional<fixturelinks::RunLock> runLock;
  auto r = fixturelinks::RunFrame(
      w, p.opts.confirmDatabase,
      [&]() -> Result<void> {
        if (p.opts.apply) {
          auto held = fixturelinks::HoldRunLockBeforeLinks(w.root, runLock);
          if (!held.ok()) return held.error();
        }
        return readRecord(p.opts, w.root, u);
      },
      [&](platform::clock::Context& ctx,
          platform::mysql::Database& db) -> Result<int> {
        if (auto done = stages(ctx, db, w, p.opts, u); !done.ok()) {
          return done.error();
        }
        return 0;
      },
      [](int sig) {
        return Error("interrupted by " + platform::process::SignalName(sig) +
                     fixturelinks::LinksUnchanged);
      });
  return fixturelinks::ExitStatus(r, w.err);
}

}  // namespace restore
