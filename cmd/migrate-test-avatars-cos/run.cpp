#include "cmd/migrate-test-avatars-cos/run.hpp"

#include "cmd/migrate-test-avatars-cos/apply.hpp"
#include "cmd/migrate-test-avatars-cos/plan.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"
#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/run_frame.hpp"
#include "fixturelinks/run_lock.hpp"
#include "fixturelinks/storage_config.hpp"
#include "fixturelinks/table_engines.hpp"

#include "platform/flags/flags.hpp"

#include <optional>

namespace migrate {
namespace {

using platform::error::Error;
using platform::error::Result;

// The migration's flags, each bound to its place in opts.
void bindFlags(platform::flags::FlagSet& set, options& opts) {
  set.boolFlag(fixturelinks::OptApply, &opts.apply,
               "upload objects and update fixture links; default is read-only");
  fixturelinks::BindConfirmDatabase(set, opts.confirmDatabase);
  fixturelinks::BindBucketAndMedia(set, opts.confirmBucket, opts.mediaDir);
  set.stringFlag(
      fixturelinks::OptBackupDir, &opts.backupDir,
      "new private backup directory under /www/backup, required with "
      "--apply");
}

// What an interrupt that cancelled the run leaves behind, in place of the
// error of the operation it cut short.
Error interrupted(int sig, const uploadProgress& p) {
  // With avatar a.png in progress and object k2 in doubt, the text reads "a.png: interrupted by",
  // the signal's name, then "; object k2 may be left private". Empty fields leave their part out.
  std::string line = "interrupted by " + platform::process::SignalName(sig);
  if (!p.uploadingFile.empty()) line = p.uploadingFile + ": " + line;
  if (!p.mayBePrivate.empty()) {
    line += "; object " + p.mayBePrivate + " may be left private";
  }
  return Error(line + fixturelinks::LinksUnchanged);
}

Result<void> stages(runState& s, fixturelinks::World& w,
                    platform::http::Transport& http) {
  const options& opts = s.opts;
  auto storage =
      fixturelinks::LoadStorageConfig(s.db, s.ctx, w.env, opts.confirmBucket);
  if (!storage.ok()) return storage.error();
  s.storage = std::move(storage).value();

  auto assets = fixturelinks::LoadAssets(
      w.root, opts.mediaDir,
      s.storage.config.get(fixturelinks::KeyObjectPrefix),
      s.storage.config.get(fixturelinks::KeyPublicBaseUrl));
  if (!assets.ok()) return assets.error();
  s.assets = std::move(assets).value();

  if (auto t = fixturelinks::RequireTransactionalTables(s.ctx, s.db); !t.ok()) {
    return t.error();
  }
  auto plan = planRows(s.ctx, s.db, s.assets);
  if (!plan.ok()) return plan.error();
  s.plan = std::move(plan).value();

  if (!opts.apply) {
    return writeDryRunReport(w.out, s.storage.bucket,
                             static_cast<int64_t>(s.plan.size()), s.assets);
  }
  return applyPhase(s, w, http);
}

}  // namespace

int run(const std::vector<std::string>& args, fixturelinks::World& w,
        platform::http::Transport& http) {
  auto p = fixturelinks::ParseOptions<options>(args, "migrate-test-avatars-cos",
                                               w.err, bindFlags);
  if (p.exitStatus) return *p.exitStatus;
  uploadProgress progress;
  // An apply works on /www/backup and the bucket alone for its whole run,
  // taken before it writes anything: a second one would otherwise upload
  // beside it, or wait on its row locks and leave a backup directory that
  // records the other run's change. A dry run writes nothing and takes no
  // lock, so that it can look on beside a run.
  std::optional<fixturelinks::RunLock> runLock;
  auto r = fixturelinks::RunFrame(
      w, p.opts.confirmDatabase,
      [&]() -> Result<void> {
        if (!p.opts.apply) return platform::error::Ok();
        return fixturelinks::HoldRunLockBeforeLinks(w.root, runLock);
      },
      [&](platform::clock::Context& ctx,
          platform::mysql::Database& db) -> Result<int> {
        runState s{.opts = p.opts, .db = db, .ctx = ctx, .progress = progress};
        if (auto done = stages(s, w, http); !done.ok()) return done.error();
        return 0;
      },
      [&](int sig) { return interrupted(sig, progress); });
  return fixturelinks::ExitStatus(r, w.err);
}

}  // namespace migrate
