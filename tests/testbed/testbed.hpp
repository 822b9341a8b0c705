#pragma once

#include "fixturelinks/assets.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/emulator.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"
#include "tests/testbed/seed.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

// While it lives, the scratch server makes every session of one account of
// its own read-only by default (tx_read_only; transaction_read_only in MySQL
// and later MariaDB), as a server set up
// that way does; dsn() is that account's DSN for the database "im" (db, as
// the commands reach it). The administrator and the usual account are left
// as they are. The account and init_connect are the server's: tests that
// use this hold the CTest lock "sandbox_init_connect".
class ReadOnlySessionAccount {
 public:
  explicit ReadOnlySessionAccount(const ScratchDb& db);
  ~ReadOnlySessionAccount();
  ReadOnlySessionAccount(const ReadOnlySessionAccount&) = delete;
  ReadOnlySessionAccount& operator=(const ReadOnlySessionAccount&) = delete;
  std::string dsn() const;

 private:
  const ScratchDb& db_;
};

// How many lines of printed answer a held signal ("SIGTERM received: ",
// what, a regular expression, then " HH:MM:SS at the latest"); a line whose
// time is not about within from now fails the test.
int HeldSignalLines(const std::string& printed, const std::string& what,
                    std::chrono::seconds within);
// Those that answer a signal while the COMMIT waits for the server ("SIGTERM
// received: the run is waiting for the database to answer its COMMIT, and
// the links may already be switched; ... or at HH:MM:SS at the latest"),
// links being what the command does to them; a line whose time is not the
// run's 10-minute limit from about now fails the test.
int CommitWaitLines(const std::string& printed,
                    const std::string& links = "switched");

// A symbolic link below /www/backup that leads out of /www, for the paths
// that name a backup directory lexically and another one to the kernel:
// through(dir) is "<link>/../<dir's name>", which the kernel resolves to
// beside(dir), next to the link's target outside /www.
class LinkOutOfBackupRoot {
 public:
  LinkOutOfBackupRoot();
  // Makes beside(dir) a directory holding a copy of dir's before.json, so
  // that a command that followed the link would find a record there.
  void copyRecord(const std::string& dir);
  // False (and the test failed) when a step did not succeed.
  bool ok() const { return ok_; }
  std::string through(const std::string& dir) const;
  std::string beside(const std::string& dir) const;

 private:
  fakes::TempDir outside_;
  std::string link_;
  bool ok_ = true;
};

struct TestbedOptions {
  // The operator's own ten PNGs; empty: ten generated portraits of this size.
  std::string mediaDir;
  int width = 300;
  int height = 400;
  // How the emulator is started (its certificate, for one).
  EmulatorOptions cos;
  // The sandbox's own database "im" and network (ScratchDb::Im()), for a
  // rehearsal that an operator follows with the sandbox's tools; else the
  // test's own (ScratchDb::PrivateIm()).
  bool sandboxIm = false;
};

// A whole migration set-up inside the sandbox: the database "im" (the
// test's own, in a network of its own, unless sandboxIm) with the
// settings and the 100 fixture users at their legacy links beside unrelated
// users, the emulator with an empty private bucket, ten fixture PNGs, and
// the application's own host serving those PNGs at their legacy links.
class Testbed {
 public:
  explicit Testbed(const TestbedOptions& options = {});

  const ScratchDb& db() const { return db_; }
  // Gives every settings row of key this value; fails the test when the
  // database holds no such row.
  void setSetting(const std::string& key, const std::string& value) const;
  Emulator& cos() { return *cos_; }
  // Makes the application's own host serve bytes at the legacy link of the
  // avatar file (fixturelinks::LegacyURL), where it serves the originals;
  // fails the test when that link is not on the sandbox's LegacyHost.
  void serveAtLegacyURL(const std::string& file, const std::string& bytes,
                        const std::string& contentType);
  const std::string& mediaDir() const { return mediaDir_; }

  // The environment an operator sets: IM_ENV, IM_DB_DSN and the two keys.
  std::map<std::string, std::string> env() const;
  // --confirm-database, --confirm-bucket and --media-dir as they must be.
  std::vector<std::string> baseArgs() const;

  // baseArgs() with --apply and --backup-dir=dir.
  std::vector<std::string> applyArgs(const std::string& dir) const;

  // The real binary with baseArgs() and extra, under env() or env; a secret
  // in either output fails the test.
  ProcessResult run(const std::vector<std::string>& extra = {}) const;
  ProcessResult run(const std::vector<std::string>& extra,
                    const std::map<std::string, std::string>& env) const;
  // With --apply and --backup-dir=dir.
  ProcessResult apply(const std::string& dir) const;

  // Holds back the emulator's answers to op ("lookup", "put", "acl",
  // "public") for key by delay: the next times requests, or every one.
  void holdAnswers(const std::string& key, const std::string& op,
                   std::chrono::milliseconds delay, int times = -1);
  // The same for the next signed lookup of the last asset's thumbnail, the
  // migration's last object: a moment for the test to act while the uploads
  // run.
  void holdLastLookup(std::chrono::milliseconds delay);
  // Waits (up to 10 s) until the emulator has taken in a request of method
  // for key, whose answer may still be held back.
  bool waitForRequest(const std::string& method, const std::string& key);
  // Waits (up to 5 s) until no session of the usual account on db() is left
  // on the server, which has then rolled back whatever a session left open.
  bool waitForSessionsToEnd() const;

  // A new, unused backup directory path below /www/backup.
  static std::string NewBackupDir(const std::string& tag = "");

  // The assets as the command prepares them from mediaDir().
  const std::vector<fixturelinks::Asset>& assets() const { return assets_; }
  // The fixture links by user id (ids 1 to 100).
  std::map<int64_t, std::string> fixtureLinks() const;
  // The link every fixture user (ids 1 to 100) has after the migration.
  static std::map<int64_t, std::string> MigratedLinks(
      const std::vector<fixturelinks::Asset>& assets);
  // True when every fixture link is its legacy link, or every one its new one.
  bool allLegacy() const;
  bool allMigrated() const;

  // Every secret that must never show: the two keys, the COS credentials and
  // the database password.
  std::vector<std::string> secrets() const;
  // Fails the test when text holds any of them.
  void expectNoSecrets(const std::string& text, const std::string& what) const;

 private:
  ScratchDb db_;
  std::unique_ptr<Emulator> cos_;
  fakes::TempDir media_;
  std::string mediaDir_;
  std::vector<fixturelinks::Asset> assets_;
};

}  // namespace support

// Skips the test (fails it under CI=true), with the reason, unless it runs
// in the sandbox and the sandbox could give it a private /www/backup (not
// where /www is missing and the sandbox is not real root).
#define REQUIRE_SANDBOX_BACKUP_ROOT()                            \
  do {                                                           \
    REQUIRE_SANDBOX();                                           \
    const char* www = std::getenv("SANDBOX_WWW");                \
    if (www == nullptr || std::string(www) != "1")               \
      SKIP_OR_FAIL_IN_CI("the sandbox has no /www/backup here"); \
  } while (0)
