/*
 * Takes one publish run from its arguments to its exit status. run parses the options and gives
 * RunFrame two callbacks: the first either turns a dry run away while another run is active or
 * readies an apply, the second is stages, which examines the objects, grants public read and
 * reports. Both share one applyHold: prepareApply leaves in it the lock, the open backup directory
 * and the record path, and stages needs the last two to write down its grants. Results go to w.out
 * as JSON, sentences for a person to w.err.
 */
#include "cmd/publish-test-avatars-objects/run.hpp"

#include "cmd/publish-test-avatars-objects/objects.hpp"
#include "cmd/publish-test-avatars-objects/records.hpp"
#include "cmd/publish-test-avatars-objects/state.hpp"
#include "cmd/publish-test-avatars-objects/transport.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/run_frame.hpp"
#include "fixturelinks/run_lock.hpp"
#include "fixturelinks/storage_config.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/flags/flags.hpp"
#include "platform/http/client.hpp"
#include "platform/path/path.hpp"

#include <optional>

namespace publish {
namespace {

using namespace std::chrono_literals;
using platform::error::Error;
using platform::error::Result;

constexpr const char* recordName = "published.json";
// More publishes than this into one run's directory are no recovery.
constexpr int maxRecords = 99;
// The clients' time limits, as the migration's.
constexpr std::chrono::milliseconds signedLimit = 60s;
constexpr std::chrono::milliseconds publicLimit = 45s;

// The publisher's flags, each bound to its place in opts.
void bindFlags(platform::flags::FlagSet& set, options& opts) {
  set.boolFlag(fixturelinks::OptApply, &opts.apply,
               "grant public read on the batch's private, byte-exact "
               "objects; default is read-only");
  fixturelinks::BindConfirmDatabase(set, opts.confirmDatabase);
  fixturelinks::BindBucketAndMedia(set, opts.confirmBucket, opts.mediaDir);
  set.stringFlag(fixturelinks::OptBackupDir, &opts.backupDir,
                 "backup directory of the run that left the objects private, "
                 "under /www/backup, required with --apply");
}

// Fills h for an apply. The lock comes first, so the search for a free record name below happens
// while it is held, and two applies that both take it cannot settle on the same file. What is
// already in h stays there when a later step fails.
Result<void> prepareApply(const options& opts, const platform::fs::Root& root,
                          applyHold& h) {
  auto lock = fixturelinks::TakeRunLock(root);
  if (!lock.ok()) return lock.error();
  h.lock = std::move(lock).value();
  auto dir = fixturelinks::OpenEarlierBackupDir(root, opts.backupDir, "");
  if (!dir.ok()) return dir.error();
  h.dir = std::move(dir).value();
  // Each publish leaves its own account beside the run's records, and never
  // overwrites one: a publish that was interrupted, or that found an object
  // it could not publish, is run again into the same directory.
  for (int n = 1; n <= maxRecords; ++n) {
    // The first publish into a directory writes published.json, the second published-2.json, and
    // so on up to published-99.json.
    std::string name = n == 1 ? std::string(recordName)
                              : "published-" + std::to_string(n) + ".json";
    const std::string path = platform::path::Join({opts.backupDir, name});
    // A failed check ends the run: the name must not count as free when that could not be
    // established.
    auto exists = platform::fs::ExistsAt(*h.dir, name, path);
    if (!exists.ok()) return exists.error();
    if (!exists.value()) {
      h.recordPath = path;
      return platform::error::Ok();
    }
  }
  // Reached when all the names are taken, which stops the run before stages could grant anything.
  return Error("backup directory " + opts.backupDir + " already holds " +
               std::to_string(maxRecords) + " publish records");
}

// A run beside this one may hold an object private only until it grants
// it: a dry run then would name as private what it is about to publish.
Result<void> refuseBesideARun(const platform::fs::Root& root) {
  auto holder = fixturelinks::FindRunHolder(root);
  if (!holder.ok()) return holder.error();
  if (!holder.value()) return platform::error::Ok();
  return Error("a run is in progress (pid " +
               std::to_string(holder.value()->pid) + ", since " +
               holder.value()->since +
               "); nothing examined: run this again once it has ended");
}

std::string objectCount(int64_t n) {
  return std::to_string(n) + (n == 1 ? " object" : " objects");
}

// Given to RunFrame for an interruption outside the publishing itself. Its words claim that
// nothing was published, so stages words an interruption itself once publishObjects has returned,
// when grants may exist.
Error interrupted(int sig) {
  return Error("interrupted by " + platform::process::SignalName(sig) +
               "; nothing published");
}

// Builds the closing line for a person. An apply with 2 grants, 1 of them verified, and 1 blocking
// object gives "published 1 object, each verified; public read granted on 2 objects; recorded in
// PATH; 1 object blocks".
std::string summary(const options& opts, const tally& t,
                    const std::string& record) {
  std::string line;
  if (!opts.apply) {
    line = t.toPublish == 0
               ? "dry run: nothing to publish"
               : "dry run: " + objectCount(t.toPublish) + " to publish";
  } else if (t.granted == 0) {
    line = "nothing published; no record written";
  } else {
    line = "published " + objectCount(t.published) + ", each verified";
    if (t.granted != t.published) {
      line += "; public read granted on " + objectCount(t.granted);
    }
    line += "; recorded in " + record;
  }
  if (t.blocking != 0) {
    line += "; " + objectCount(t.blocking) +
            (t.blocking == 1 ? " blocks" : " block");
  }
  return line + "\n";
}

Result<int> stages(
    platform::clock::Context& ctx, platform::mysql::Database& db,
    fixturelinks::World& w, platform::http::Transport& http,
    const std::function<std::chrono::system_clock::time_point()>& wallClock,
    const options& opts, const applyHold& h) {
  // The settings come before the assets, because the object prefix and public base URL stored in
  // them decide each asset's keys and URLs.
  auto storage =
      fixturelinks::LoadStorageConfig(db, ctx, w.env, opts.confirmBucket);
  if (!storage.ok()) return storage.error();
  const fixturelinks::StorageTarget& target = storage.value();
  auto assets = fixturelinks::LoadAssets(
      w.root, opts.mediaDir, target.config.get(fixturelinks::KeyObjectPrefix),
      target.config.get(fixturelinks::KeyPublicBaseUrl));
  if (!assets.ok()) return assets.error();

  // Every request of the run goes through this transport, the signed ones
  // below their signature: it lets out only the batch's reads and grants.
  publishTransport allowed(http, target.endpoint, assets.value());
  // This client sits directly on the filter, so its requests carry no Authorization header. The
  // filter goes by that header: without it only public URLs pass, with it only bucket URLs.
  platform::http::Client anonymous(allowed, publicLimit);
  platform::cos::SigningTransport signer(
      allowed, target.config.get(fixturelinks::KeySecretId),
      target.config.get(fixturelinks::KeySecretKey));
  platform::http::Client signedClient(signer, signedLimit);
  platform::cos::Client objects(signedClient, target.endpoint);

  std::vector<objectOutcome> outcomes =
      publishObjects({.ctx = ctx,
                      .storage = objects,
                      .anonymous = anonymous,
                      .err = w.err,
                      .signals = w.signals,
                      .wallClock = wallClock},
                     assets.value(), opts.apply);
  const tally t = countOutcomes(outcomes);

  // Whatever ends the run now, every grant it made is written down first.
  std::string record;
  // Starts as Ok so that a dry run, or an apply without grants, passes the check further down. The
  // condition asks for grants, not verified publishes: an object whose check failed after its
  // grant is public read too and must be in the record.
  Result<void> recorded = platform::error::Ok();
  if (opts.apply && t.granted != 0) {
    recorded =
        writePublishedRecord(*h.dir, h.recordPath, target.bucket, outcomes);
    if (recorded.ok()) record = h.recordPath;
  }
  // Looked at only after the record was tried, so the message can say where the grants are written
  // down, or that they are not. It also comes before the check of recorded, which is why it
  // reports a failed write itself. No JSON report follows.
  if (int sig = interruptedBy(w.signals); sig != 0) {
    std::string line =
        "interrupted by " + platform::process::SignalName(sig) + "; ";
    if (t.granted == 0) {
      line += "nothing published";
    } else if (recorded.ok()) {
      line += "public read granted on " + objectCount(t.granted) +
              ", recorded in " + record;
    } else {
      line += "public read granted on " + objectCount(t.granted) + ", but " +
              h.recordPath + " could not be written (" +
              recorded.error().message() + ")";
    }
    (void)w.err.write(line + "\n");
    // A plain status, not an Error, as the message is already out.
    return 1;
  }
  if (!recorded.ok()) {
    return Error("public read granted on " + objectCount(t.granted) +
                     ", but its record could not be written: " +
                     recorded.error().message(),
                 recorded.error());
  }
  (void)w.err.write(summary(opts, t, record));
  auto written = writeReport(w.out,
                             {.apply = opts.apply,
                              .backup = opts.backupDir,
                              .bucket = target.bucket,
                              .record = record},
                             outcomes, t);
  if (!written.ok()) return written.error();
  // A blocking object gives status 1 even though the run finished and its report was written.
  return t.blocking != 0 ? 1 : 0;
}

}  // namespace

int run(
    const std::vector<std::string>& args, fixturelinks::World& w,
    platform::http::Transport& http,
    const std::function<std::chrono::system_clock::time_point()>& wallClock) {
  auto p = fixturelinks::ParseOptions<options>(
      args, "publish-test-avatars-objects", w.err, bindFlags);
  if (p.exitStatus) return *p.exitStatus;
  // Declared outside the frame so that both callbacks reach it and the lock lasts until run
  // returns, after ExitStatus has dealt with the result.
  applyHold h;
  auto r = fixturelinks::RunFrame(
      w, p.opts.confirmDatabase,
      [&]() -> Result<void> {
        // Without --apply nothing is written, so no lock is taken and
        // --backup-dir is not looked at.
        if (!p.opts.apply) return refuseBesideARun(w.root);
        return prepareApply(p.opts, w.root, h);
      },
      [&](platform::clock::Context& ctx, platform::mysql::Database& db) {
        return stages(ctx, db, w, http, wallClock, p.opts, h);
      },
      interrupted);
  return fixturelinks::ExitStatus(r, w.err);
}

int run(const std::vector<std::string>& args, fixturelinks::World& w,
        platform::http::Transport& http) {
  return run(args, w, http, [] { return std::chrono::system_clock::now(); });
}

}  // namespace publish
