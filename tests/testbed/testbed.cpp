/*
 * Sets up a whole migration scene and runs the real command against it. The Testbed constructor
 * starts the emulator, seeds the database from the emulator's addresses and credentials, and loads
 * the assets; the run methods then pass arguments and an environment that agree with those
 * settings. Tests follow a run by polling the emulator's request log or the server's process list,
 * and judge the result by comparing stored links with maps built from the same assets. The other
 * helpers give a read-only account, check printed deadlines and make a misleading backup path.
 */
#include "tests/testbed/testbed.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include "platform/path/path.hpp"
#include "platform/url/url.hpp"

#include "tests/support/images.hpp"
#include "tests/support/isolation.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace support {

namespace {
constexpr const char* ReadOnlyUser = "ro_session_default";
constexpr const char* ReadOnlyPassword = "ro-session-pw-7Tq";
}  // namespace

// Keeps only a reference to db, which the destructor uses again, so db must outlive this object.
ReadOnlySessionAccount::ReadOnlySessionAccount(const ScratchDb& db) : db_(db) {
  const std::string account = ScratchDb::Quote(ReadOnlyUser) + "@'127.0.0.1'";
  // OR REPLACE also clears an account that an aborted run left behind. The name is fixed, so two
  // of these objects at once would replace each other's account.
  db_.exec("CREATE OR REPLACE USER " + account + " IDENTIFIED BY " +
           ScratchDb::Quote(ReadOnlyPassword));
  // Only what an application account has: no privilege that skips
  // init_connect.
  db_.exec("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + db_.name() +
           "`.* TO " + account);
  // init_connect is the server's, so it names the one account it changes:
  // tests that run meanwhile connect as other accounts.
  db_.exec("SET GLOBAL init_connect=" +
           ScratchDb::Quote(std::string("SET SESSION tx_read_only=IF("
                                        "SUBSTRING_INDEX(USER(),'@',1)='") +
                            ReadOnlyUser + "',1,@@SESSION.tx_read_only)"));
}

ReadOnlySessionAccount::~ReadOnlySessionAccount() {
  // Goes back to an empty value, not to one that was set before. It comes before the drop, so the
  // setting does not outlive the account it names.
  db_.exec("SET GLOBAL init_connect=''");
  db_.exec(std::string("DROP USER IF EXISTS ") +
           ScratchDb::Quote(ReadOnlyUser) + "@'127.0.0.1'");
}

std::string ReadOnlySessionAccount::dsn() const {
  return std::string(ReadOnlyUser) + ":" + ReadOnlyPassword +
         "@tcp(127.0.0.1:3307)/im";
}

int HeldSignalLines(const std::string& printed, const std::string& what,
                    std::chrono::seconds within) {
  // what is put into the pattern as it stands. It must hold no capturing group, or m[1] to m[3]
  // below would no longer be the hours, minutes and seconds.
  const std::regex line("SIG[A-Z0-9+]+ received: " + what +
                        " ([0-9]{2}):([0-9]{2}):([0-9]{2}) at the latest");
  int n = 0;
  std::istringstream in(printed);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // regex_match needs the whole line to fit, so a line with text before or after the message is
    // not counted.
    if (!std::regex_match(l, m, line)) continue;
    ++n;
    const int at =
        std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The remainder carries the deadline past midnight: at 23:55:00 (86100) with 600 seconds to
    // go, 86700 becomes 300, which is 00:05:00.
    const int want = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec +
                      static_cast<int>(within.count())) %
                     86400;
    const int off = std::abs(at - want);
    // Takes the shorter way round the clock and allows 60 seconds for the time between printing
    // and checking. With at 86390 and want 20, off is 86370, but the distance used is 30.
    EXPECT_LE(std::min(off, 86400 - off), 60) << l;
  }
  return n;
}

int CommitWaitLines(const std::string& printed, const std::string& links) {
  return HeldSignalLines(
      printed,
      "the run is waiting for the database to answer its COMMIT, and the "
      "links may already be " +
          links + "; it ends by itself when the answer comes, or at",
      std::chrono::seconds(600));
}

LinkOutOfBackupRoot::LinkOutOfBackupRoot()
    : link_(Testbed::NewBackupDir("-L")) {
  // The link points to a subdirectory so that ".." from it lands in the temporary directory
  // itself, where beside() puts its paths, and not in that directory's parent.
  const std::string target = outside_.path() + "/sub";
  ok_ = mkdir(target.c_str(), 0700) == 0 &&
        symlink(target.c_str(), link_.c_str()) == 0;
  EXPECT_TRUE(ok_) << "no link " << link_ << " to " << target;
}

void LinkOutOfBackupRoot::copyRecord(const std::string& dir) {
  const std::string copy = beside(dir);
  std::error_code ec;
  // mkdir fails when the directory exists, so a second copy for the same dir fails the test.
  const bool made = mkdir(copy.c_str(), 0700) == 0 &&
                    std::filesystem::copy_file(dir + "/before.json",
                                               copy + "/before.json", ec);
  EXPECT_TRUE(made) << "no copy of " << dir << "/before.json in " << copy;
  // Once false, ok_ stays false, whatever later copies do.
  ok_ = ok_ && made;
}

std::string LinkOutOfBackupRoot::through(const std::string& dir) const {
  return link_ + "/../" + std::string(platform::path::Base(dir));
}

std::string LinkOutOfBackupRoot::beside(const std::string& dir) const {
  return outside_.path() + "/" + std::string(platform::path::Base(dir));
}

Testbed::Testbed(const TestbedOptions& options)
    : db_(options.sandboxIm ? ScratchDb::Im() : ScratchDb::PrivateIm()),
      cos_(std::make_unique<Emulator>(options.cos)) {
  // The run lock is an flock on /www/backup itself: tests side by side
  // need one each, or their applies would refuse one another.
  if (!options.sandboxIm) UsePrivateWww();
  // The emulator must exist by now, because the settings hold its URLs and credentials.
  SeedSettings(db_, *cos_);
  SeedLegacy(db_);
  mediaDir_ = options.mediaDir;
  if (mediaDir_.empty()) {
    WriteFixtureAvatars(media_.path(), options.width, options.height);
    mediaDir_ = media_.path();
  }
  auto assets = fixturelinks::LoadAssets(platform::fs::Root("/"), mediaDir_,
                                         "avatars", cos_->publicBase() + "/");
  if (!assets.ok()) {
    // assets_ then stays empty: the loop below serves nothing, and holdLastLookup checks for this
    // case.
    ADD_FAILURE() << "fixture avatars do not load: "
                  << assets.error().message();
  } else {
    assets_ = std::move(assets).value();
  }
  // The application's own host still serves the originals at their legacy
  // links, as production does until the old uploads are removed.
  for (const auto& a : assets_) {
    serveAtLegacyURL(a.File, a.Image.Data, fixturelinks::PngType);
  }
}

void Testbed::serveAtLegacyURL(const std::string& file,
                               const std::string& bytes,
                               const std::string& contentType) {
  const std::string link = fixturelinks::LegacyURL(file);
  auto url = platform::url::Parse(link);
  // seedSite is given only the path, so a link on another host would go unnoticed without this
  // check.
  if (!url.ok() || platform::url::Hostname(*url) != LegacyHost) {
    ADD_FAILURE() << "the legacy link " << link
                  << " is not on the sandbox's site host " << LegacyHost;
    return;
  }
  cos_->seedSite(url->path, bytes, contentType);
}

void Testbed::setSetting(const std::string& key,
                         const std::string& value) const {
  const std::string where = " WHERE config_key=" + ScratchDb::Quote(key);
  // An UPDATE that matches no row still succeeds, so a misspelt key would otherwise leave the test
  // running on the old settings.
  if (db_.query("SELECT 1 FROM system_configs" + where).empty()) {
    ADD_FAILURE() << "no setting " << key << " to change";
    return;
  }
  db_.exec("UPDATE system_configs SET config_value=" + ScratchDb::Quote(value) +
           where);
}

// Nothing is copied from the test's own environment, so the map is the same wherever the test is
// started.
std::map<std::string, std::string> Testbed::env() const {
  return {
      {"IM_ENV", "production"},
      {"IM_DB_DSN", db_.dsn()},
      {"IM_CONFIG_ENCRYPTION_KEY", EncryptionKey},
      {"IM_JWT_SECRET", JwtSecret},
      {"PATH", "/usr/bin:/bin"},
  };
}

std::vector<std::string> Testbed::baseArgs() const {
  // Names the same Bucket that SeedSettings stores; a test that changes the bucket setting makes
  // the two differ.
  return {"--confirm-database=im", std::string("--confirm-bucket=") + Bucket,
          "--media-dir=" + mediaDir_};
}

// Already holds the base arguments, so do not hand the result to run(), which would add them a
// second time.
std::vector<std::string> Testbed::applyArgs(const std::string& dir) const {
  std::vector<std::string> args = baseArgs();
  args.push_back("--apply");
  args.push_back("--backup-dir=" + dir);
  return args;
}

ProcessResult Testbed::run(const std::vector<std::string>& extra) const {
  return run(extra, env());
}

ProcessResult Testbed::run(
    const std::vector<std::string>& extra,
    const std::map<std::string, std::string>& env) const {
  // Base arguments come first and cannot be left out here; a test that needs one missing has to
  // start the command itself.
  std::vector<std::string> args = baseArgs();
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = RunMigrate(args, env);
  expectNoSecrets(r.out, "standard output");
  expectNoSecrets(r.err, "standard error");
  return r;
}

ProcessResult Testbed::apply(const std::string& dir) const {
  return run({"--apply", "--backup-dir=" + dir});
}

void Testbed::holdAnswers(const std::string& key, const std::string& op,
                          std::chrono::milliseconds delay, int times) {
  Fault hold;
  hold.key = key;
  hold.op = op;
  hold.delayMs = static_cast<int>(delay.count());
  hold.times = times;
  cos_->fault(hold);
}

void Testbed::holdLastLookup(std::chrono::milliseconds delay) {
  // back() on an empty vector is undefined, so a failed asset load must stop here.
  if (assets_.empty()) {
    ADD_FAILURE() << "no assets whose lookup to hold";
    return;
  }
  holdAnswers(assets_.back().Objects().back().get().Key, "lookup", delay, 1);
}

bool Testbed::waitForRequest(const std::string& method,
                             const std::string& key) {
  for (int i = 0; i < 1000; ++i) {
    // Reads the log from its start on each pass, so a request made before this call counts too.
    // Use a method and key that the test has not seen yet.
    for (const auto& q : cos_->log()) {
      if (q.method == method && q.path == "/" + key) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Testbed::waitForSessionsToEnd() const {
  for (int i = 0; i < 500; ++i) {
    // Filters by database as well as user, since other tests connect with the same account to
    // their own databases.
    auto rows = db_.query(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER=" +
        ScratchDb::Quote(ScratchDb::User()) +
        " AND DB=" + ScratchDb::Quote(db_.name()));
    if (!rows.empty() && rows[0][0] == std::string("0")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Testbed::NewBackupDir(const std::string& tag) {
  // The process id alone repeats: test processes in separate sandboxes, or
  // one that reuses an id, share /www/backup. A random word drawn once per
  // process tells them apart.
  static const std::string process = [] {
    std::random_device rd;
    // Two 32-bit values of eight hex digits each, and the closing zero byte.
    char word[17];
    std::snprintf(word, sizeof word, "%08x%08x", rd(), rd());
    return std::to_string(getpid()) + "-" + word;
  }();
  // Tells apart the calls within one process, also across threads. The tag comes last: the third
  // call with "-L" ends in "-2-L".
  static std::atomic<int> counter{0};
  return "/www/backup/sorane-cos-avatars-" + process + "-" +
         std::to_string(counter++) + tag;
}

std::map<int64_t, std::string> Testbed::fixtureLinks() const {
  std::map<int64_t, std::string> out;
  for (const auto& [id, url] : AvatarLinks(db_)) {
    // Leaves out the unrelated users, whose ids start at 1001. The marker for NULL keeps a row
    // without a link apart from a missing row and from an empty link.
    if (id >= 1 && id <= 100) out[id] = url.value_or("<NULL>");
  }
  return out;
}

std::map<int64_t, std::string> Testbed::MigratedLinks(
    const std::vector<fixturelinks::Asset>& assets) {
  std::map<int64_t, std::string> out;
  // Uses the default first id 1, as SeedLegacy does, so the ids line up with those of
  // fixtureLinks().
  for (const auto& u : FixtureUsersAt(URLsByFile(assets))) {
    out[u.id] = u.avatarUrl.value_or("");
  }
  return out;
}

bool Testbed::allLegacy() const {
  auto links = fixtureLinks();
  auto users = FixtureUsers();
  // Checks the count first, so a missing or extra row is noticed. The lookup below adds an empty
  // entry for an unknown id, which then differs from the legacy link.
  if (links.size() != users.size()) return false;
  for (const auto& u : users) {
    if (links[u.id] != u.avatarUrl.value_or("")) return false;
  }
  return true;
}

bool Testbed::allMigrated() const {
  // Map equality compares ids as well as links, so a lost row counts as not migrated.
  return fixtureLinks() == MigratedLinks(assets_);
}

std::vector<std::string> Testbed::secrets() const {
  return {EncryptionKey, JwtSecret, cos_->options().secretId,
          cos_->options().secretKey, ScratchDb::Password()};
}

void Testbed::expectNoSecrets(const std::string& text,
                              const std::string& what) const {
  for (const std::string& s : secrets()) {
    // find() reports an empty string at position 0 of any text, which would fail each check.
    if (s.empty()) continue;
    // The label says which text it was, and the secret itself stays out of the message.
    EXPECT_EQ(text.find(s), std::string::npos) << what << " shows a secret";
  }
}

}  // namespace support
