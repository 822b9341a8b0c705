/*
 * Runs the guards that stand before a command's work. ConfirmTarget is fed an in-memory
 * environment through confirm, which turns its answer into the status and error text that a
 * refusal is checked against. BackupDirAllowed is given path text alone, while OpenBackupDir works
 * on a real temporary tree, since mode bits and symbolic links need a file system. That last test
 * builds on its own earlier steps: the directory it creates is later reopened, then refused as
 * already there, and at the end the backup root is removed.
 */
#include "fixturelinks/guards.hpp"

#include "tests/fakes/files.hpp"
#include "tests/fakes/map_environment.hpp"
#include "tests/testbed/guard_runs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fixturelinks {
namespace {

using support::GuardEnv;
using support::ImEnvMessage;
using support::TargetMessage;

constexpr const char* password = "Grd-Zq9-pw";
const support::GuardLogin login{password};

// Must stay below login: objects at namespace scope in one file are initialized in the order of
// their definitions.
const std::string goodDsn = login.dsn("tcp(127.0.0.1:3307)");

// ConfirmTarget's answer as a command's run shows it: status 1 and the line
// on standard error when it refuses, status 0 and nothing when it passes.
support::ProcessResult confirm(const std::optional<std::string>& imEnv,
                               const std::optional<std::string>& dbDsn,
                               const std::string& confirmDatabase) {
  const fakes::MapEnvironment env(GuardEnv(imEnv, dbDsn));
  auto dsn = ConfirmTarget(env, confirmDatabase);
  support::ProcessResult res;
  res.status = dsn.ok() ? 0 : 1;
  if (!dsn.ok()) res.err = dsn.error().message() + "\n";
  return res;
}

TEST(productionGuard, RefusesUnlessExactlyProduction) {
  // Nine values by three DSNs. The comparison is on the whole value, so a change of case, a space
  // or a final newline is enough to refuse.
  for (std::optional<std::string> imEnv :
       std::vector<std::optional<std::string>>{
           std::nullopt, "", "Production", "PRODUCTION", " production",
           "production ", "production\n", "prod", "staging"}) {
    std::string label = imEnv ? "[" + *imEnv + "]" : "unset";
    // A malformed DSN would give the target message if it were read.
    for (const std::optional<std::string>& dbDsn :
         {std::optional<std::string>(goodDsn),
          std::optional<std::string>("no slash " + std::string(password)),
          std::optional<std::string>()}) {
      // The confirmation is right and goodDsn would pass, so only IM_ENV can cause the refusal.
      // The message stays the same for the bad and the unset DSN because IM_ENV is tested before
      // the DSN is parsed.
      auto res = confirm(imEnv, dbDsn, "im");
      login.expectRefused(res, ImEnvMessage, label);
    }
  }
}

TEST(targetGuard, RefusesEveryOtherTarget) {
  // IM_ENV and the confirmation are right in these runs, which leaves the DSN as the only reason
  // to refuse. The address is compared as text after parsing: port 03307 is refused although it is
  // the same number as 3307, and localhost although it usually means the same host.
  const std::vector<std::optional<std::string>> dsns = {
      std::nullopt,  // unset reads as empty
      "",
      login.dsn("tcp(localhost:3307)"),
      login.dsn("tcp(db.internal:3307)"),
      login.dsn("tcp(127.0.0.1)"),  // completed to port 3306
      login.dsn("tcp(127.0.0.1:3306)"),
      login.dsn("tcp(127.0.0.2:3307)"),
      login.dsn("tcp([::1]:3307)"),
      login.dsn("tcp(127.0.0.1:03307)"),
      login.dsn(""),     // no address: 127.0.0.1:3306
      login.dsn("tcp"),  // likewise
      login.dsn("unix(/run/mysqld/mysqld.sock)"),
      login.dsn("unix(/run/m.sock)"),
      login.dsn("unix"),
      login.dsn("tcp6(127.0.0.1:3307)"),
      login.dsn("tcp(127.0.0.1:3307)", "/imx"),
      login.dsn("tcp(127.0.0.1:3307)", "/IM"),
      login.dsn("tcp(127.0.0.1:3307)", "/im%20"),
      login.dsn("tcp(127.0.0.1:3307)", "/"),
      // Malformed or unknown parameters.
      login.dsn("tcp(127.0.0.1:3307", "/im"),
      login.dsn("tcp(127.0.0.1:3307)", "/im?bogus=1"),
      login.dsn("tcp(127.0.0.1:3307)", "/im?parseTime=maybe"),
      login.dsn("tcp(127.0.0.1:3307)", "/im%zz"),
      std::string("tcp(127.0.0.1:3307)im ") + password,
  };
  for (const auto& d : dsns) {
    std::string label = d ? "[" + *d + "]" : "unset";
    auto res = confirm("production", d, "im");
    login.expectRefused(res, TargetMessage, label);
  }
}

TEST(targetGuard, RefusesUnlessConfirmedAsIm) {
  struct row {
    std::string confirmDatabase;
    std::string dbDsn;
  };
  // The first four rows carry a DSN that passes elsewhere, so the typed confirmation alone refuses
  // them. It is compared without trimming or case folding, as "im " and "IM" show.
  const std::vector<row> rows = {
      {"", goodDsn},
      {"IM", goodDsn},
      {"im ", goodDsn},
      {"imx", goodDsn},
      // Database and confirmation agree, but only "im" is accepted.
      {"imx", login.dsn("tcp(127.0.0.1:3307)", "/imx")},
      {"IM", login.dsn("tcp(127.0.0.1:3307)", "/IM")},
  };
  for (const row& r : rows) {
    std::string label = "[" + r.confirmDatabase + "]";
    auto res = confirm("production", r.dbDsn, r.confirmDatabase);
    login.expectRefused(res, TargetMessage, label);
  }
}

TEST(targetGuard, ConfirmedTargetIsTheParsedLogin) {
  // Forms that name the same target after parsing and completion.
  for (const std::string& d :
       {goodDsn, login.dsn("tcp(127.0.0.1:3307)", "/i%6D"),
        login.dsn("tcp(127.0.0.1:3307)", "/i%6D?charset=utf8mb4"),
        login.dsn("tcp(127.0.0.1:3307)", "/im?parseTime=false&charset=utf8mb4"),
        std::string("guard-test:a@b:") + password +
            "@tcp(127.0.0.1:3307)/im"}) {
    const fakes::MapEnvironment env(GuardEnv("production", d));
    auto dsn = ConfirmTarget(env, "im");
    ASSERT_TRUE(dsn.ok()) << d;
    EXPECT_EQ(dsn->net, "tcp") << d;
    EXPECT_EQ(dsn->addr, "127.0.0.1:3307") << d;
    // The name is compared after decoding: %6D is the letter m, so /i%6D names im, and parameters
    // after the question mark are no part of it.
    EXPECT_EQ(dsn->dbname, "im") << d;
    // A substring test suits the last form too, where text with its own @ and colon stands before
    // the constant. The address must still be found after the last @.
    EXPECT_NE(dsn->password.find(password), std::string::npos) << d;
  }
}

TEST(BackupDirAllowed, AcceptsOnlyANewScopedDirectoryRightBelowTheBackupRoot) {
  // Only the text is judged, so none of these directories need exist. Two tests must both pass:
  // the parent after cleaning and the last element as typed. "/www/backup/sorane-cos-avatars-x/."
  // cleans to an accepted path, yet its typed last element is "." and it is refused.
  // "/www/backup/../backup/sorane-cos-avatars-x" passes both here, and it is OpenBackupDir that
  // turns down its ".." element.
  const struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"/www/backup/sorane-cos-avatars-20261220", true},
      {"/www/backup/sorane-cos-avatars-", true},
      {"/www/backup//sorane-cos-avatars-x", true},
      {"/www/backup/sorane-cos-avatars-x/", true},
      {"//www/backup/./sorane-cos-avatars-x//", true},
      {"/www/backup/../backup/sorane-cos-avatars-x", true},
      {"www/backup/sorane-cos-avatars-x", false},
      {"/www/backup", false},
      {"/www/backup/", false},
      {"/www/backup/extra/sorane-cos-avatars-x", false},
      {"/www/backup/sorane-cos-avatars-x/.", false},
      {"/www/backup/sorane-cos-avatars-x/..", false},
      {"/www/backup/other-sorane-cos-avatars-x", false},
      {"/www/backup/sorane-cos-avatars", false},
      {"/www/backup/../sorane-cos-avatars-x", false},
      // A sibling of the backup root whose name only begins like it.
      {"/www/backup-x/sorane-cos-avatars-1", false},
      {"/www/backupsorane-cos-avatars-1", false},
      {"/www/backup/sorane-cos-avatars-x/../../../tmp/sorane-cos-avatars-y",
       false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupDirAllowed(c.path), c.ok) << c.path;
  }
}

TEST(OpenBackupDir, WalksBelowTheBackupRootWithoutFollowingALink) {
  fakes::TempDir tree;
  const std::string real = tree.path() + "/www/backup";
  std::filesystem::create_directories(real);
  // Paths handed to OpenBackupDir are resolved below the temporary tree, so the host's own
  // /www/backup is not touched.
  platform::fs::Root root(tree.path());
  // The link leads to a directory that exists, so following it would succeed. An error on this
  // name therefore shows that the link itself was refused.
  ASSERT_EQ(symlink("/", (real + "/sorane-cos-avatars-link").c_str()), 0);

  // The doubled slash, the "." and the trailing slash give no elements, so the walk has a single
  // name to make below the root.
  auto made = OpenBackupDir(root, "/www/backup//./sorane-cos-avatars-new/",
                            BackupDirUse::Create);
  ASSERT_TRUE(made.ok()) << made.error().message();
  struct stat st {};
  // Asks the returned descriptor rather than the path, because the descriptor is what the records
  // are later made in.
  ASSERT_EQ(fstat(made->get(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(real + "/sorane-cos-avatars-new"));
  EXPECT_TRUE(OpenBackupDir(root, "/www/backup/sorane-cos-avatars-new",
                            BackupDirUse::Existing)
                  .ok());

  // Each message quotes the path as typed. The first path would clean to the directory made above
  // and open without error, so its refusal proves that ".." is caught before any cleaning. Create
  // on the link says "file exists" because mkdir does not follow a link in its last element.
  const struct {
    const char* path;
    BackupDirUse use;
    std::string err;
  } refused[] = {
      {"/www/backup/sorane-cos-avatars-link/../sorane-cos-avatars-new",
       BackupDirUse::Existing,
       "backup directory "
       "/www/backup/sorane-cos-avatars-link/../sorane-cos-avatars-new must "
       "be given without \"..\" elements"},
      {"/www/backup/../backup/sorane-cos-avatars-y", BackupDirUse::Create,
       "backup directory /www/backup/../backup/sorane-cos-avatars-y must be "
       "given without \"..\" elements"},
      {"/www/backup", BackupDirUse::Existing,
       "backup directory /www/backup is not below /www/backup"},
      {"/www/backup-x/sorane-cos-avatars-1", BackupDirUse::Create,
       "backup directory /www/backup-x/sorane-cos-avatars-1 is not below "
       "/www/backup"},
      {"/www/backup/sorane-cos-avatars-link", BackupDirUse::Existing,
       "open /www/backup/sorane-cos-avatars-link: not a directory"},
      {"/www/backup/sorane-cos-avatars-link", BackupDirUse::Create,
       "mkdir /www/backup/sorane-cos-avatars-link: file exists"},
      {"/www/backup/sorane-cos-avatars-new", BackupDirUse::Create,
       "mkdir /www/backup/sorane-cos-avatars-new: file exists"},
  };
  for (const auto& c : refused) {
    auto r = OpenBackupDir(root, c.path, c.use);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.err) << c.path;
  }

  // Without /www/backup, the migration's error is its mkdir's.
  std::filesystem::remove_all(real);
  // Opening the backup root fails here, before any mkdir is tried, but Create reports the failure
  // under "mkdir" and with the full typed path.
  auto missing = OpenBackupDir(root, "/www/backup/sorane-cos-avatars-z",
                               BackupDirUse::Create);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().message(),
      "mkdir /www/backup/sorane-cos-avatars-z: no such file or directory");
}

}  // namespace
}  // namespace fixturelinks
