#include "cmd/check-test-avatars-cos/run.hpp"

#include "cmd/check-test-avatars-cos/bucket.hpp"
#include "cmd/check-test-avatars-cos/database.hpp"
#include "cmd/check-test-avatars-cos/decide.hpp"
#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/links.hpp"
#include "cmd/check-test-avatars-cos/media.hpp"
#include "cmd/check-test-avatars-cos/report.hpp"
#include "cmd/check-test-avatars-cos/runs.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"
#include "cmd/check-test-avatars-cos/transport.hpp"

#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/run_frame.hpp"
#include "fixturelinks/run_lock.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/flags/flags.hpp"
#include "platform/http/client.hpp"
#include "platform/http/get_only_transport.hpp"
#include "platform/url/url.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace check {
namespace {

using namespace std::chrono_literals;
using platform::error::Error;
using platform::error::Result;

// Values taken from the settings are shown, never their secrets; this bounds
// what a hand-edited row could put on the terminal.
constexpr size_t settingTextLimit = 256;
// Each request's own bound: a host that answers at all answers in far less.
constexpr std::chrono::seconds requestLimit{15};

// The check's flags, each bound to its place in opts.
void bindFlags(platform::flags::FlagSet& set, options& opts) {
  fixturelinks::BindConfirmDatabase(set, opts.confirmDatabase);
  fixturelinks::BindBucketAndMedia(set, opts.confirmBucket, opts.mediaDir);
  set.stringFlag(fixturelinks::OptBackupDir, &opts.backupDir,
                 "backup directory of an earlier run under /www/backup "
                 "to compare with; optional");
}

void checkSettings(platform::clock::Context& ctx, platform::mysql::Database& db,
                   const fixturelinks::World& w, const options& opts, facts& s,
                   findings& f) {
  if (s.database.login != Login::ok) return;
  auto storage =
      fixturelinks::LoadStorageConfig(db, ctx, w.env, opts.confirmBucket);
  if (!storage.ok()) {
    s.settingsError = storage.error().message();
    f.note("settings: " + s.settingsError);
    return;
  }
  s.storage = std::move(storage).value();
  s.bucket = s.storage->bucket;
  f.note("settings: bucket " + s.bucket + " confirmed; endpoint " +
         platform::url::String(s.storage->endpoint) +
         "; credentials present (not shown)");
}

void checkMedia(const fixturelinks::World& w, const options& opts, facts& s,
                findings& f) {
  if (!s.storage) return;
  const std::string& prefix =
      s.storage->config.get(fixturelinks::KeyObjectPrefix);
  const std::string& base =
      s.storage->config.get(fixturelinks::KeyPublicBaseUrl);
  auto assets = fixturelinks::LoadAssets(w.root, opts.mediaDir, prefix, base);
  if (!assets.ok()) {
    s.mediaError = assets.error().message();
    f.note("media: " + s.mediaError);
    return;
  }
  s.assets = std::move(assets).value();
  f.note("media: " + std::to_string(s.assets->size()) +
         " avatars prepared under object prefix " + prefix + ", public base " +
         platform::error::Printable(base, settingTextLimit));
}

// Used by stages and handed to RunFrame as well, so both word an interrupt alike.
Error interrupted(int sig) {
  return Error("interrupted by " + platform::process::SignalName(sig) +
               "; no verdict, nothing changed");
}

Result<int> stages(platform::clock::Context& ctx, platform::mysql::Database& db,
                   const fixturelinks::World& w,
                   platform::http::Transport& http, const options& opts) {
  // Every request of the run goes through these transports: the check can
  // read the object store and the legacy host, and can change neither; a
  // host that stays silent is asked once.
  watchedTransport gate(http);
  platform::http::GetOnlyTransport reads(gate);
  platform::http::Client anonymous(reads, requestLimit);

  findings f(w.err, w.signals);
  facts s;
  s.bucket = opts.confirmBucket;
  s.chosenDir = runDirName(opts.backupDir);
  // A writing run beside the check makes whatever it finds stale.
  auto holder = fixturelinks::FindRunHolder(w.root);
  if (holder.ok() && holder->has_value()) {
    s.holder = holderFacts{(*holder)->pid, (*holder)->since};
    f.note("run lock: held by pid " + std::to_string(s.holder->pid) +
           " since " + s.holder->since);
  }
  s.database = checkDatabase(ctx, db, f);
  checkSettings(ctx, db, w, opts, s, f);
  checkMedia(w, opts, s, f);
  if (s.assets) {
    s.media = compareWithLegacy(ctx, anonymous, gate, *s.assets, f);
    platform::cos::SigningTransport signer(
        reads, s.storage->config.get(fixturelinks::KeySecretId),
        s.storage->config.get(fixturelinks::KeySecretKey));
    platform::http::Client signedClient(signer, requestLimit);
    platform::cos::Client storage(signedClient, s.storage->endpoint);
    const std::string bucketUrl = platform::url::String(s.storage->endpoint);
    s.objects =
        inspectObjects(ctx, storage, bucketUrl, anonymous, gate, *s.assets, f);
    s.skewSeconds = clockSkew(gate, bucketUrl, f);
    if (s.database.rowsRead) {
      s.links = countLinks(s.database.rows, *s.assets, f);
    }
  }
  readRuns(w.root, s.bucket, s.database.rowsRead ? &s.database.rows : nullptr,
           platform::cos::SystemUnixNow(), s, f);
  // The links read again once everything else is known: a verdict drawn
  // from links that moved meanwhile would describe neither state.
  rereadLinks(ctx, db, s.database, f);

  // Findings cut short by an interrupt would make a verdict that nobody
  // asked for, whether or not a step failed.
  int sig = w.signals != nullptr ? w.signals->interruptedBy() : 0;
  if (sig != 0) return interrupted(sig);
  const decision d = decide(s);
  printVerdict(w.err, s, d);
  auto written = writeReport(w.out, s, d);
  if (!written.ok()) return written.error();
  return d.verdict == Verdict::blocked ? 1 : 0;
}

}  // namespace

int run(const std::vector<std::string>& args, fixturelinks::World& w,
        platform::http::Transport& http) {
  auto p = fixturelinks::ParseOptions<options>(args, "check-test-avatars-cos",
                                               w.err, bindFlags);
  if (p.exitStatus) return *p.exitStatus;
  fixturelinks::World bounded = w;
  bounded.runLimit = std::min(w.runLimit, checkRunLimit);
  auto r = fixturelinks::RunFrame(
      bounded, p.opts.confirmDatabase,
      [&]() -> Result<void> {
        if (p.opts.backupDir.empty()) return platform::error::Ok();
        // Refused as the restore refuses it; the run directories are then
        // all read from /www/backup itself.
        auto dir =
            fixturelinks::OpenEarlierBackupDir(w.root, p.opts.backupDir, "");
        if (!dir.ok()) return dir.error();
        return platform::error::Ok();
      },
      [&](platform::clock::Context& ctx, platform::mysql::Database& db) {
        return stages(ctx, db, w, http, p.opts);
      },
      interrupted);
  return fixturelinks::ExitStatus(r, w.err);
}

}  // namespace check
