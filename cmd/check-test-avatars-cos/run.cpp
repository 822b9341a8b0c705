/*
 * Parses the options, opens the optional backup directory and takes the check through its stages:
 * database, settings, media, objects, links, backup, verdict, report. The stages share one facts
 * value and one findings object, and later ones read what earlier ones left there. A failed stage
 * does not end the run; those after it skip what they lack input for, so one run can tell of
 * several problems. An interrupt gives an error in place of a verdict.
 */
#include "cmd/check-test-avatars-cos/run.hpp"

#include "cmd/check-test-avatars-cos/bucket.hpp"
#include "cmd/check-test-avatars-cos/database.hpp"
#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/links.hpp"
#include "cmd/check-test-avatars-cos/media.hpp"
#include "cmd/check-test-avatars-cos/report.hpp"

#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/run_frame.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/flags/flags.hpp"
#include "platform/http/client.hpp"
#include "platform/http/get_only_transport.hpp"
#include "platform/url/url.hpp"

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

// The check's flags, each bound to its place in opts.
void bindFlags(platform::flags::FlagSet& set, options& opts) {
  set.stringFlag(fixturelinks::OptConfirmDatabase, &opts.confirmDatabase,
                 "exact production database name");
  set.stringFlag(fixturelinks::OptConfirmBucket, &opts.confirmBucket,
                 "exact configured COS bucket");
  set.stringFlag(fixturelinks::OptMediaDir, &opts.mediaDir,
                 "absolute directory containing the ten original fixture PNGs");
  // Stays empty when not given; run then opens nothing and stages skips the comparison.
  set.stringFlag(fixturelinks::OptBackupDir, &opts.backupDir,
                 "backup directory of an earlier run under /www/backup "
                 "to compare with; optional");
}

// Sets s.storage on success alone, which checkMedia and the report take as the sign that the
// settings are usable. Until then s.bucket holds the name given in the options; here it becomes
// the one from the loaded settings.
void checkSettings(platform::clock::Context& ctx, platform::mysql::Database& db,
                   const world& w, const options& opts, facts& s, findings& f) {
  if (s.database.login != "ok") {
    s.settingsError = "not checked (no database login)";
    f.block("settings: " + s.settingsError);
    return;
  }
  auto storage =
      fixturelinks::LoadStorageConfig(db, ctx, w.env, opts.confirmBucket);
  if (!storage.ok()) {
    s.settingsError = storage.error().message();
    f.block("settings: " + s.settingsError);
    return;
  }
  s.storage = std::move(storage).value();
  s.bucket = s.storage->bucket;
  f.note("settings: bucket " + s.bucket + " confirmed; endpoint " +
         platform::url::String(s.storage->endpoint) +
         "; credentials present (not shown)");
}

// Sets s.assets only when s.storage is set, which is why stages may read s.storage after testing
// s.assets alone.
void checkMedia(platform::clock::Context& ctx, const world& w,
                const options& opts, platform::http::Client& anonymous,
                facts& s, findings& f) {
  if (!s.storage) {
    f.block("media: not checked (the settings are not usable)");
    return;
  }
  const std::string& prefix =
      s.storage->config.get(fixturelinks::KeyObjectPrefix);
  const std::string& base =
      s.storage->config.get(fixturelinks::KeyPublicBaseUrl);
  auto assets = fixturelinks::LoadAssets(w.root, opts.mediaDir, prefix, base);
  if (!assets.ok()) {
    f.block("media: " + assets.error().message());
    return;
  }
  s.assets = std::move(assets).value();
  f.note("media: " + std::to_string(s.assets->size()) +
         " avatars prepared under object prefix " + prefix + ", public base " +
         platform::error::Printable(base, settingTextLimit));
  // Comes after the assets are stored, so other bytes at a legacy URL block the verdict but leave
  // the media usable for the object and link stages.
  s.media = compareWithLegacy(ctx, anonymous, *s.assets, f);
}

// Used by stages and handed to RunFrame as well, so both word an interrupt alike.
Error interrupted(int sig) {
  return Error("interrupted by " + platform::process::SignalName(sig) +
               "; no verdict, nothing changed");
}

// Returns 0 or 1 once a verdict is drawn, or an error after an interrupt or a failed report. The
// inputs fix the order: settings need the login, assets need the settings, and objects and links
// need the assets.
Result<int> stages(platform::clock::Context& ctx, platform::mysql::Database& db,
                   const world& w, const options& opts,
                   const std::optional<platform::fs::Fd>& backup) {
  // Every request of the run goes through this transport: the check can
  // read the object store and the legacy host, and can change neither.
  platform::http::GetOnlyTransport reads(w.http);
  // Has no signing layer, unlike signedClient below, so it meets the hosts as any visitor would.
  platform::http::Client anonymous(reads, 45s);

  findings f(w.err, w.signals);
  facts s;
  s.bucket = opts.confirmBucket;
  s.database = checkDatabase(ctx, db, f);
  checkSettings(ctx, db, w, opts, s, f);
  checkMedia(ctx, w, opts, anonymous, s, f);
  if (s.assets) {
    // Signs on top of reads, so signed requests pass the same GET-only transport.
    platform::cos::SigningTransport signer(
        reads, s.storage->config.get(fixturelinks::KeySecretId),
        s.storage->config.get(fixturelinks::KeySecretKey));
    platform::http::Client signedClient(signer, 60s);
    platform::cos::Client storage(signedClient, s.storage->endpoint);
    s.objects = inspectObjects(ctx, storage, anonymous, *s.assets, f);
  } else {
    f.block("objects: not checked (the media are not usable)");
  }
  if (!s.database.rowsRead) {
    // Without a login the settings stage has already given the reason, so no second line is added.
    if (s.database.login == "ok") f.block("links: " + s.database.rowsError);
  } else if (!s.assets) {
    f.block("links: not compared (the media are not usable)");
  } else {
    s.links = countLinks(s.database.rows, *s.assets, f);
  }
  if (backup) {
    // Null stands for a missing side: without rows compareWithBackup blocks, without assets it
    // only leaves out the media comparison.
    s.backup =
        compareWithBackup(*backup, opts.backupDir,
                          s.database.rowsRead ? &s.database.rows : nullptr,
                          s.assets ? &*s.assets : nullptr, f);
  }

  // Findings cut short by an interrupt would make a verdict that nobody
  // asked for, whether or not a step failed.
  int sig = w.signals != nullptr ? w.signals->interruptedBy() : 0;
  // Returned ahead of decide, so neither a verdict nor a report is written.
  if (sig != 0) return interrupted(sig);
  verdict v = decide(s, f);
  printVerdict(w.err, v, f);
  auto written = writeReport(w.out, s, v, f);
  if (!written.ok()) return written.error();
  return v.name == "blocked" ? 1 : 0;
}

}  // namespace

int run(const std::vector<std::string>& args, world& w) {
  auto p = fixturelinks::ParseOptions<options>(args, "check-test-avatars-cos",
                                               w.err, bindFlags);
  // A help request or an option complaint ends here, before the backup directory or the database
  // is touched.
  if (p.exitStatus) return *p.exitStatus;
  // Declared outside both callbacks because the first fills it and the second reads it; this
  // relies on RunFrame calling them in that order.
  std::optional<platform::fs::Fd> backup;
  auto r = fixturelinks::RunFrame(
      {w.env, w.clock, w.db, w.runLimit, w.signals}, p.opts.confirmDatabase,
      [&]() -> Result<void> {
        if (p.opts.backupDir.empty()) return platform::error::Ok();
        auto dir =
            fixturelinks::OpenEarlierBackupDir(w.root, p.opts.backupDir, "");
        if (!dir.ok()) return dir.error();
        backup = std::move(dir).value();
        return platform::error::Ok();
      },
      [&](platform::clock::Context& ctx, platform::mysql::Database& db) {
        return stages(ctx, db, w, p.opts, backup);
      },
      interrupted);
  return fixturelinks::ExitStatus(r, w.err);
}

}  // namespace check
