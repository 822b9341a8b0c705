#include "cmd/restore-test-avatars-links/run.hpp"

#include "cmd/restore-test-avatars-links/apply.hpp"
#include "cmd/restore-test-avatars-links/backup.hpp"
#include "cmd/restore-test-avatars-links/plan.hpp"
#include "cmd/restore-test-avatars-links/records.hpp"

#include "platform/flags/flags.hpp"
#include "platform/url/url.hpp"

#include <memory>
#include <optional>

#include "fixturelinks/constants.hpp"
#include "fixturelinks/guards.hpp"
#include "fixturelinks/rows.hpp"
#include "fixturelinks/table_engines.hpp"

namespace restore {
namespace {

using platform::Error;
using platform::Result;

constexpr const char* unchanged = "; database links unchanged";

struct options {
  bool apply = false;
  std::string confirmDatabase;
  std::string backupDir;
};

// Parsed options, or the exit status the parser asked for.
struct parsedOptions {
  options opts;
  std::optional<int> exitStatus;
};

parsedOptions parseOptions(const std::vector<std::string>& args,
                           platform::Output& err) {
  parsedOptions p;
  // A process started without even a program name is run as if it had one
  // and no options.
  std::string program = args.empty() ? "restore-test-avatars-links" : args[0];
  platform::flags::FlagSet set(program);
  set.boolFlag(fixturelinks::OptApply, &p.opts.apply,
               "put the fixture links back to their legacy URLs; default is "
               "read-only");
  set.stringFlag(fixturelinks::OptConfirmDatabase, &p.opts.confirmDatabase,
                 "exact production database name");
  set.stringFlag(fixturelinks::OptBackupDir, &p.opts.backupDir,
                 "backup directory of the apply to undo, under /www/backup");
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  p.exitStatus = set.parse(rest, err);
  return p;
}

Result<void> runStages(const options& opts, world& w) {
  auto dsn = fixturelinks::ConfirmTarget(w.env, opts.confirmDatabase);
  if (!dsn.ok()) return dsn.error();

  auto dir = openBackupDir(w.root, opts.backupDir);
  if (!dir.ok()) return dir.error();
  auto record = readBeforeRecord(
      *dir, platform::url::JoinPath({opts.backupDir, "before.json"}));
  if (!record.ok()) return record.error();
  if (opts.apply) {
    // An undo that was completed once is never repeated from the same
    // record: its restored.json is the account of what it changed.
    std::string path =
        platform::url::JoinPath({opts.backupDir, "restored.json"});
    auto exists = platform::fs::ExistsAt(*dir, "restored.json", path);
    if (!exists.ok()) return Error(exists.error().message() + unchanged);
    if (exists.value()) {
      return Error(path + " already exists; these links were restored before" +
                   unchanged);
    }
  }

  // The application's own setting. It has no effect on this connector, which
  // converts no value to a time; none of the command's statements reads a
  // date or time column either.
  dsn->parseTime = true;
  auto db = w.db.open(*dsn);
  if (!db.ok()) return Error("cannot open database");
  std::unique_ptr<platform::mysql::Database> pool = std::move(db).value();

  Result<void> result;
  {
    // Declared after the pool so that it ends first; the transaction lives
    // inside applyRestore and is rolled back before either.
    platform::Context ctx(w.clock, w.runLimit);
    // From here an interrupt cancels the context, so that whatever waits on
    // the database fails at once and the transaction rolls back.
    platform::process::CancelOnSignal interrupts(w.signals, ctx);
    result = [&]() -> Result<void> {
      if (auto t = fixturelinks::RequireTransactionalTables(ctx, *pool);
          !t.ok()) {
        return t.error();
      }
      auto rows = fixturelinks::ReadFixtureRows(ctx, *pool);
      if (!rows.ok()) return rows.error();
      auto plan = planRestore(rows.value(), record.value());
      if (!plan.ok()) return plan.error();
      const int64_t users = static_cast<int64_t>(plan->size());
      if (!opts.apply) {
        return writeDryRunReport(w.out, opts.backupDir, countWrites(*plan),
                                 users);
      }
      return applyRestore(ctx, *pool, w, *dir, opts.backupDir, plan.value());
    }();
    // Only signals before the commit window get here: inside it they wait
    // until the result report is written.
    if (!result.ok() && w.signals != nullptr) {
      if (int sig = w.signals->interruptedBy(); sig != 0) {
        result = Error("interrupted by " + platform::process::SignalName(sig) +
                       unchanged);
      }
    }
    ctx.cancel();
  }
  pool->close();
  return result;
}

}  // namespace

int run(const std::vector<std::string>& args, world& w) {
  parsedOptions p = parseOptions(args, w.err);
  if (p.exitStatus) return *p.exitStatus;
  Result<void> r = runStages(p.opts, w);
  if (r.ok()) return 0;
  // Nothing more can be done when standard error itself fails.
  (void)w.err.write(r.error().message() + "\n");
  return 1;
}

}  // namespace restore
