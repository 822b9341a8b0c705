#include "cmd/migrate-test-avatars-cos/run.hpp"

#include "cmd/migrate-test-avatars-cos/apply.hpp"
#include "cmd/migrate-test-avatars-cos/assets.hpp"
#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "cmd/migrate-test-avatars-cos/plan.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"
#include "cmd/migrate-test-avatars-cos/state.hpp"
#include "cmd/migrate-test-avatars-cos/storage_config.hpp"

#include "platform/flags/flags.hpp"

#include <memory>
#include <optional>

#include "fixturelinks/guards.hpp"
#include "fixturelinks/table_engines.hpp"

namespace migrate {
namespace {

using platform::Error;
using platform::Result;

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
  std::string program = args.empty() ? "migrate-test-avatars-cos" : args[0];
  platform::flags::FlagSet set(program);
  set.boolFlag(optApply, &p.opts.apply,
               "upload objects and update fixture links; default is read-only");
  set.stringFlag(optConfirmDatabase, &p.opts.confirmDatabase,
                 "exact production database name");
  set.stringFlag(optConfirmBucket, &p.opts.confirmBucket,
                 "exact configured COS bucket");
  set.stringFlag(optMediaDir, &p.opts.mediaDir,
                 "absolute directory containing the ten original fixture PNGs");
  set.stringFlag(
      optBackupDir, &p.opts.backupDir,
      "new private backup directory under /www/backup, required with "
      "--apply");
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  p.exitStatus = set.parse(rest, err);
  return p;
}

// What an interrupt that cancelled the run leaves behind, in place of the
// error of the operation it cut short. Only signals before the commit window
// get here: inside it they wait until the result report is written.
Error interrupted(int sig, const runState& s) {
  std::string line = "interrupted by " + platform::process::SignalName(sig);
  if (!s.uploadingFile.empty()) line = s.uploadingFile + ": " + line;
  if (!s.mayBePrivate.empty()) {
    line += "; object " + s.mayBePrivate + " may be left private";
  }
  return Error(line + "; database links unchanged");
}

Result<void> runStages(const options& opts, world& w) {
  auto dsn = fixturelinks::ConfirmTarget(w.env, opts.confirmDatabase);
  if (!dsn.ok()) return dsn.error();

  // The application's own setting. It has no effect on this connector, which
  // converts no value to a time; none of the command's statements reads a
  // date or time column either.
  dsn->parseTime = true;
  auto db = w.db.open(*dsn);
  if (!db.ok()) return Error("cannot open database");
  std::unique_ptr<platform::mysql::Database> pool = std::move(db).value();

  Result<void> result;
  {
    // Declared after the pool so that it ends first; any transaction a stage
    // opens lives inside the stage and is rolled back before either.
    platform::Context ctx(w.clock, w.runLimit);
    // From here an interrupt cancels the context, so that whatever waits on
    // the database or the object store fails at once.
    platform::process::CancelOnSignal interrupts(w.signals, ctx);
    runState s{opts, *pool, ctx, {}, {}, {}, {}, {}};
    result = [&]() -> Result<void> {
      auto storage = loadStorageConfig(*pool, ctx, w.env, opts.confirmBucket);
      if (!storage.ok()) return storage.error();
      s.storage = std::move(storage).value();

      auto assets = loadAssets(w.root, opts.mediaDir,
                               s.storage.config.get(keyObjectPrefix),
                               s.storage.config.get(keyPublicBaseUrl));
      if (!assets.ok()) return assets.error();
      s.assets = std::move(assets).value();

      if (auto t = fixturelinks::RequireTransactionalTables(ctx, *pool);
          !t.ok()) {
        return t.error();
      }
      auto plan = planRows(ctx, *pool, s.assets);
      if (!plan.ok()) return plan.error();
      s.plan = std::move(plan).value();

      if (!opts.apply) {
        return writeDryRunReport(w.out, s.storage.bucket,
                                 static_cast<int64_t>(s.plan.size()), s.assets);
      }
      return applyPhase(s, w);
    }();
    if (!result.ok() && w.signals != nullptr) {
      if (int sig = w.signals->interruptedBy(); sig != 0) {
        result = interrupted(sig, s);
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

}  // namespace migrate
