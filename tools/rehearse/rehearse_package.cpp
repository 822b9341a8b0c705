// The rehearsal of the real procedure on the package (make rehearse-package,
// driven by tools/rehearse/rehearse-package.sh): the programs the .deb
// installed in a clean Debian root (REHEARSE_PACKAGE_ROOT), run there with
// chroot, against the sandbox's MariaDB behind the MySQL 8 front, the COS
// emulator and the sandbox's tmpfs /www/backup, as the runbook's
// least-privilege account. The cycle: the dry run; an apply interrupted by
// Ctrl-C (SIGINT) during its first upload, which finishes that object and
// leaves nothing to recover; an apply that stops on an injected public-read
// ACL failure; the runbook's recovery of that private object (section 8.7.1:
// the check, the publisher's dry run, the publish, the check from the host);
// the apply that
// then completes; the restore; the apply again. After each step the state is
// shown (with check-test-avatars-cos when the package ships it) and held
// against what the step must leave; any difference fails the rehearsal.

#include "platform/crypto/crypto.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/seed.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/mount.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using support::ProcessResult;

// The runbook's least-privilege account (section 5.1): reads of the three
// tables, the update of the links, and LOCK TABLES for MySQL 8's locking
// read. Not ALL PRIVILEGES.
constexpr const char* Account = "im_migrator";
constexpr const char* Grants[] = {
    "GRANT SELECT ON im.system_configs TO 'im_migrator'@'127.0.0.1'",
    "GRANT SELECT ON im.users TO 'im_migrator'@'127.0.0.1'",
    "GRANT SELECT, UPDATE ON im.user_profiles TO 'im_migrator'@'127.0.0.1'",
    "GRANT LOCK TABLES ON im.* TO 'im_migrator'@'127.0.0.1'",
};

std::string root() {
  const char* r = std::getenv("REHEARSE_PACKAGE_ROOT");
  return r ? r : "";
}

// Runs a helper of the rehearsal itself (mount, the server's client as
// root); its failure ends the rehearsal.
ProcessResult helper(const std::vector<std::string>& argv,
                     const std::string& input = "") {
  support::ProcessOptions o;
  o.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  o.stdinText = input;
  ProcessResult r = support::RunProcess(argv, o);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r;
}

// The sandbox's names, its CA, /www and the media directory, seen in the
// root at the same paths. The mounts live in the sandbox's mount namespace.
void bindIntoRoot(const std::string& from, const std::string& to, bool dir) {
  const std::string target = root() + to;
  if (dir) {
    fs::create_directories(target);
  } else if (!fs::exists(target)) {
    std::ofstream(target).close();
  }
  ASSERT_EQ(
      ::mount(from.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr),
      0)
      << "bind " << from << " on " << target;
}

// The front's public key where the runbook has the operator keep the
// server's, inside the root, and the DSN parameter that pins it there.
constexpr const char* PinnedKeyPath = "/etc/im-db-server-key.pem";
std::string pinInRoot(const support::Mysql8Front& front) {
  std::error_code ec;
  fs::copy_file(front.publicKeyPath(), root() + PinnedKeyPath,
                fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "cannot copy the front's key into the root";
  fs::permissions(root() + PinnedKeyPath, fs::perms(0644), ec);
  return support::PinParameter(PinnedKeyPath);
}

std::string randomHex() {
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string raw(12, '\0');
  urandom.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  return platform::crypto::Hex(raw);
}

// Long lines (the JSON report) are cut for the transcript.
void print(const std::string& text, const char* tag) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 300) {
      line = line.substr(0, 240) + "... (" + std::to_string(line.size()) +
             " bytes)";
    }
    std::cout << tag << line << "\n";
  }
}

// An installed program, run in the root inside net, shown as an operator
// sees it.
ProcessResult runInRoot(const support::PrivateNetwork& net,
                        const std::string& program,
                        const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{"/usr/sbin/chroot", root(),
                                "/usr/bin/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  support::ProcessOptions o;
  o.env = env;
  ProcessResult r;
  net.run([&] { r = support::RunProcess(argv, o); });
  std::cout << "$ " << program;
  for (const auto& a : args) std::cout << " " << a;
  std::cout << "\n";
  print(r.out, "  ");
  print(r.err, "  [stderr] ");
  std::cout << "  [exit status " << r.status << "]\n";
  return r;
}

class rehearsal {
 public:
  rehearsal() : bed_(options()) {
    // The account, as the DBA would make it, through the server's own root.
    password_ = randomHex();
    std::string sql = std::string("CREATE USER '") + Account +
                      "'@'127.0.0.1' IDENTIFIED BY '" + password_ + "';\n";
    for (const char* g : Grants) sql += std::string(g) + ";\n";
    sql += std::string("SHOW GRANTS FOR '") + Account + "'@'127.0.0.1';\n";
    ProcessResult grants = helper(
        {"/usr/bin/mariadb", "--no-defaults", "--batch", "--skip-column-names",
         "-S", support::Env("SANDBOX_DB_SOCKET"), "-uroot"},
        sql);
    std::cout << "database account " << Account << ", granted exactly:\n";
    // Without the password's hash, which SHOW GRANTS prints.
    print(std::regex_replace(grants.out,
                             std::regex(" IDENTIFIED BY PASSWORD '[^']*'"), ""),
          "  ");

    net_ = std::make_unique<support::PrivateNetwork>();
    support::FrontOptions o;
    o.listenFd = net_->listen(3307);
    o.user = Account;
    o.password = password_;
    front_ = std::make_unique<support::Mysql8Front>(o);
    pin_ = pinInRoot(*front_);
    cos_ = std::make_unique<support::TcpRelay>(443, false, net_->listen(443));

    bindIntoRoot("/etc/hosts", "/etc/hosts", false);
    bindIntoRoot("/etc/ssl/certs/ca-certificates.crt",
                 "/etc/ssl/certs/ca-certificates.crt", false);
    bindIntoRoot("/www", "/www", true);
    bindIntoRoot(bed_.mediaDir(), bed_.mediaDir(), true);
  }

  support::Testbed& bed() { return bed_; }
  support::Mysql8Front& front() { return *front_; }

  std::map<std::string, std::string> env() const {
    auto e = bed_.env();
    e["IM_DB_DSN"] = std::string(Account) + ":" + password_ +
                     "@tcp(127.0.0.1:3307)/im?" + pin_;
    return e;
  }

  // An installed program, run in the root inside the private network.
  ProcessResult run(const std::string& program,
                    const std::vector<std::string>& args) {
    ProcessResult r = runInRoot(*net_, program, args, env());
    for (const std::string& s : bed_.secrets()) {
      EXPECT_EQ(r.out.find(s), std::string::npos)
          << program << " printed a secret";
      EXPECT_EQ(r.err.find(s), std::string::npos)
          << program << " printed a secret";
    }
    EXPECT_EQ(r.out.find(password_), std::string::npos);
    EXPECT_EQ(r.err.find(password_), std::string::npos);
    return r;
  }

  // An installed program started in the root inside the private network,
  // its standard output and error in log, for a step that signals it.
  std::unique_ptr<support::Background> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::string& log) {
    std::vector<std::string> argv{"/usr/sbin/chroot", root(),
                                  "/usr/bin/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::cout << "$ " << program;
    for (const auto& a : args) std::cout << " " << a;
    std::cout << "\n";
    std::unique_ptr<support::Background> b;
    net_->run(
        [&] { b = std::make_unique<support::Background>(argv, env(), log); });
    return b;
  }

  // A shell block of the runbook, run in the root by the operator's bash.
  ProcessResult shell(const std::string& script,
                      const std::map<std::string, std::string>& vars) {
    std::string prelude;
    for (const auto& [k, v] : vars) prelude += k + "='" + v + "'\n";
    std::vector<std::string> argv{
        "/usr/sbin/chroot", root(), "/bin/bash",     "-euo",
        "pipefail",         "-c",   prelude + script};
    support::ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    ProcessResult r;
    net_->run([&] { r = support::RunProcess(argv, o); });
    print(r.out, "  ");
    print(r.err, "  [stderr] ");
    EXPECT_EQ(r.status, 0) << "the runbook's block failed";
    return r;
  }

  // The state every step is held against.
  struct state {
    int legacy = 0;
    int migrated = 0;
    int objects = 0;
    int publicObjects = 0;
    bool operator==(const state&) const = default;
  };
  state now() {
    state s;
    auto want = support::Testbed::MigratedLinks(bed_.assets());
    std::map<int64_t, std::string> legacy;
    for (const auto& u : support::FixtureUsers()) {
      legacy[u.id] = u.avatarUrl.value_or("<NULL>");
    }
    for (const auto& [id, url] : bed_.fixtureLinks()) {
      s.legacy += url == legacy[id];
      s.migrated += url == want[id];
    }
    for (const auto& a : bed_.assets()) {
      for (const fixturelinks::StoredObject& k : a.Objects()) {
        auto o = bed_.cos().object(k.Key);
        if (!o) continue;
        ++s.objects;
        s.publicObjects += o->acl == "public-read";
      }
    }
    return s;
  }
  void expectState(const std::string& step, const state& want, int checkStatus,
                   const std::string& backupDir = "") {
    state s = now();
    std::cout << "state after " << step << ": links legacy " << s.legacy
              << ", new " << s.migrated << " of 100; objects " << s.objects
              << " of 20, public-read " << s.publicObjects << "\n";
    EXPECT_TRUE(s == want) << "after " << step << " expected: links legacy "
                           << want.legacy << ", new " << want.migrated
                           << "; objects " << want.objects << ", public-read "
                           << want.publicObjects;
    const std::string check = "check-test-avatars-cos";
    std::vector<std::string> args = bed_.baseArgs();
    if (!backupDir.empty()) args.push_back("--backup-dir=" + backupDir);
    ProcessResult r = run(check, args);
    EXPECT_EQ(r.status, checkStatus) << check << " after " << step;
  }

 private:
  static support::TestbedOptions options() {
    support::TestbedOptions o;
    o.width = o.height = 1024;
    // The runbook's grants name the database "im" itself.
    o.sandboxIm = true;
    return o;
  }

  support::Testbed bed_;
  std::string password_;
  std::unique_ptr<support::PrivateNetwork> net_;
  std::unique_ptr<support::Mysql8Front> front_;
  std::string pin_;
  std::unique_ptr<support::TcpRelay> cos_;
};

void title(const std::string& t) { std::cout << "\n=== " << t << "\n"; }

// Step 3's check from the host, after the grant.
constexpr const char* CheckPublic = R"sh(
curl -sS -o /dev/null -w '%{http_code}\n' "$U"
curl -sS "$U" | sha256sum
)sh";

TEST(PackageRehearsal, RealProcedure) {
  REQUIRE_SANDBOX_BACKUP_ROOT();
  ASSERT_FALSE(root().empty()) << "REHEARSE_PACKAGE_ROOT names no root";
  ASSERT_TRUE(fs::exists(root() + "/usr/bin/migrate-test-avatars-cos"));
  rehearsal r;
  auto& bed = r.bed();
  ASSERT_EQ(bed.assets().size(), 10u);
  const std::vector<std::string> base = bed.baseArgs();
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  using state = rehearsal::state;

  title("1. dry run");
  ProcessResult dry = r.run("migrate-test-avatars-cos", base);
  ASSERT_EQ(dry.status, 0);
  r.expectState("the dry run", state{100, 0, 0, 0}, 0);

  title("1b. apply, interrupted by Ctrl-C (SIGINT) during its first upload");
  {
    const fixturelinks::Asset& first = bed.assets().at(0);
    bed.holdAnswers(first.Image.Key, "put", std::chrono::milliseconds(1500), 1);
    const std::string cutDir = support::Testbed::NewBackupDir("-interrupted");
    fakes::TempDir logs;
    const std::string log = logs.path() + "/apply.log";
    auto cmd = r.start("migrate-test-avatars-cos",
                       with({"--apply", "--backup-dir=" + cutDir}), log);
    ASSERT_TRUE(bed.waitForRequest("PUT", first.Image.Key));
    std::cout << "  [SIGINT sent while the upload of " << first.Image.Key
              << " waits for its answer]\n";
    ASSERT_TRUE(cmd->signal(SIGINT));
    const int status = cmd->wait(60);
    std::ifstream in(log);
    const std::string printed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    print(printed, "  ");
    std::cout << "  [exit status " << status << "]\n";
    EXPECT_EQ(status, 1);
    // Answered at once, the object finished and made public, then the stop.
    EXPECT_NE(printed.find("SIGINT received: finishing " + first.Image.Key +
                           " (its upload, ACL and public check); the run "
                           "stops after it, by "),
              std::string::npos);
    EXPECT_NE(printed.find("\n" + first.File +
                           ": interrupted by SIGINT; database links "
                           "unchanged\n"),
              std::string::npos);
    EXPECT_EQ(printed.find("may be left private"), std::string::npos);
    // Nothing private, nothing to recover: the check says ready.
    r.expectState("the interrupted apply", state{100, 0, 1, 1}, 0, cutDir);
  }

  title("2. apply, with COS refusing the public-read ACL of one new object");
  const fixturelinks::Asset& hit = bed.assets().at(1);
  support::Fault acl;
  acl.key = hit.Image.Key;
  acl.op = "acl";
  acl.status = 403;
  acl.code = "AccessDenied";
  acl.times = 1;
  bed.cos().fault(acl);
  const std::string failedDir = support::Testbed::NewBackupDir("-acl-failed");
  ProcessResult failed = r.run("migrate-test-avatars-cos",
                               with({"--apply", "--backup-dir=" + failedDir}));
  bed.cos().clearFaults();
  EXPECT_EQ(failed.status, 1);
  // The object the interrupted apply finished is taken as it is.
  EXPECT_NE(failed.out.find("VERIFIED " + bed.assets().at(0).File +
                            " original_uploaded=false thumbnail_uploaded=true"),
            std::string::npos);
  EXPECT_NE(failed.err.find(hit.File + ": COS test-avatar public-read ACL "
                                       "failed: AccessDenied"),
            std::string::npos);
  // The first image went up whole and public; the second's image is in the
  // bucket, private.
  r.expectState("the failed apply", state{100, 0, 3, 2}, 1, failedDir);
  auto stuck = bed.cos().object(hit.Image.Key);
  ASSERT_TRUE(stuck.has_value());
  EXPECT_NE(stuck->acl, "public-read");

  title("3. the runbook's recovery of the private object (8.7.1)");
  std::cout << "-- step 1: the check names the private object and proves "
               "its bytes\n";
  std::vector<std::string> checkArgs = bed.baseArgs();
  checkArgs.push_back("--backup-dir=" + failedDir);
  ProcessResult which = r.run("check-test-avatars-cos", checkArgs);
  EXPECT_EQ(which.status, 1);
  EXPECT_NE(
      which.err.find("\nobject " + hit.File + ": private (public URL 403)\n"),
      std::string::npos);
  EXPECT_NE(which.err.find("\nverdict: blocked\nblocked: object " + hit.File +
                           ": private: byte-exact, public URL answers 403; "
                           "next: publish-test-avatars-objects ... dry run, "
                           "then --apply (runbook 8.7.1)\n"),
            std::string::npos)
      << which.err;
  EXPECT_NE(which.out.find("\"state\":\"private\""), std::string::npos);
  const std::string sha256 = hit.SHA256;

  std::cout << "-- step 2: the publisher's dry run names it, and only it\n";
  ProcessResult wouldDo = r.run("publish-test-avatars-objects", base);
  EXPECT_EQ(wouldDo.status, 0);
  const std::string found =
      "object " + hit.Image.Key +
      ": private: byte-exact, its public URL answers HTTP 403; ";
  EXPECT_NE(wouldDo.err.find(found + "would publish\n"), std::string::npos);
  EXPECT_TRUE(wouldDo.err.ends_with("dry run: 1 object to publish\n"));
  EXPECT_NE(bed.cos().object(hit.Image.Key)->acl, "public-read");

  std::cout << "-- step 3: the publisher grants public read on it alone, "
               "proves it and records it; then the check from the host\n";
  ProcessResult published =
      r.run("publish-test-avatars-objects",
            with({"--apply", "--backup-dir=" + failedDir}));
  EXPECT_EQ(published.status, 0);
  EXPECT_NE(
      published.err.find(found + "published: its public URL now serves exactly "
                                 "these bytes\n"),
      std::string::npos);
  EXPECT_TRUE(published.err.ends_with(
      "published 1 object, each verified; recorded in " + failedDir +
      "/published.json\n"));
  std::ifstream record(failedDir + "/published.json");
  const std::string recorded((std::istreambuf_iterator<char>(record)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(recorded.find("\"key\": \"" + hit.Image.Key + "\""),
            std::string::npos);
  EXPECT_NE(recorded.find("\"sha256\": \"" + sha256 + "\""), std::string::npos);
  ProcessResult after = r.shell(CheckPublic, {{"U", hit.Image.URL}});
  EXPECT_EQ(after.out, "200\n" + sha256 + "  -\n");
  r.expectState("the recovery", state{100, 0, 3, 3}, 0);

  title("4. step 5 of the recovery: the apply again, which completes");
  const std::string appliedDir = support::Testbed::NewBackupDir("-applied");
  ProcessResult applied =
      r.run("migrate-test-avatars-cos",
            with({"--apply", "--backup-dir=" + appliedDir}));
  EXPECT_EQ(applied.status, 0);
  EXPECT_NE(
      applied.out.find("VERIFIED " + hit.File + " original_uploaded=false"),
      std::string::npos);
  EXPECT_NE(applied.out.find("\"updated\":100,"), std::string::npos);
  r.expectState("the apply", state{0, 100, 20, 20}, 0, appliedDir);

  title("5. the restore: its dry run, then the restore");
  const std::vector<std::string> restore{"--confirm-database=im",
                                         "--backup-dir=" + appliedDir};
  ProcessResult restoreDry = r.run("restore-test-avatars-links", restore);
  EXPECT_EQ(restoreDry.status, 0);
  EXPECT_NE(restoreDry.out.find("\"toRestore\":100,"), std::string::npos);
  ProcessResult restored =
      r.run("restore-test-avatars-links",
            {"--confirm-database=im", "--apply", "--backup-dir=" + appliedDir});
  EXPECT_EQ(restored.status, 0);
  EXPECT_NE(restored.out.find("\"restored\":100,"), std::string::npos);
  r.expectState("the restore", state{100, 0, 20, 20}, 0, appliedDir);

  title("6. the apply again: objects re-used, links switched again");
  const std::string againDir = support::Testbed::NewBackupDir("-again");
  bed.cos().clearLog();
  ProcessResult again = r.run("migrate-test-avatars-cos",
                              with({"--apply", "--backup-dir=" + againDir}));
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("\"updated\":100,"), std::string::npos);
  EXPECT_EQ(bed.cos().requests("put").size(), 0u);
  r.expectState("the last apply", state{0, 100, 20, 20}, 0, againDir);

  title("database logins through the MySQL 8 front");
  for (const std::string& l : r.front().logins()) std::cout << l << "\n";
}

// make deb-install-check: the installed migration logs in through the MySQL
// 8 front twice. The front starts with a cold cache, so the first login
// takes caching_sha2_password's full path with the server's RSA key over
// plain TCP, the second the fast path. Both runs stop at the configuration
// read, as the sandbox's database holds no settings: what a run whose login
// worked does here (the front's log tells the login's outcome).
TEST(PackageLogin, FullThenFastPath) {
  REQUIRE_SANDBOX();
  ASSERT_FALSE(root().empty()) << "REHEARSE_PACKAGE_ROOT names no root";
  ASSERT_TRUE(fs::exists(root() + "/usr/bin/migrate-test-avatars-cos"))
      << "the package is not installed in " << root();
  support::PrivateNetwork net;
  support::FrontOptions o;
  o.listenFd = net.listen(3307);
  support::Mysql8Front front(o);
  const std::map<std::string, std::string> env{
      {"PATH", "/usr/bin:/bin"},
      {"IM_ENV", "production"},
      {"IM_DB_DSN", support::ScratchDb::User() + ":" +
                        support::ScratchDb::Password() +
                        "@tcp(127.0.0.1:3307)/im?" + pinInRoot(front)}};
  for (const char* path :
       {"path=full key-request=yes", "path=fast key-request=no"}) {
    SCOPED_TRACE(path);
    const size_t before = front.logins().size();
    ProcessResult r = runInRoot(net, "migrate-test-avatars-cos",
                                {"--confirm-database=im", "--confirm-bucket=b",
                                 "--media-dir=/nonexistent"},
                                env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot read COS configuration\n");
    EXPECT_EQ(r.err.find(support::ScratchDb::Password()), std::string::npos);
    // The front logs the login once its answer has gone out.
    auto logins = front.logins();
    for (int i = 0; i < 50 && logins.size() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      logins = front.logins();
    }
    ASSERT_EQ(logins.size(), before + 1);
    std::cout << "  front: " << logins.back() << "\n";
    EXPECT_EQ(logins.back(), "login user=" + support::ScratchDb::User() +
                                 " offered=caching_sha2_password switch=no " +
                                 path + " result=ok");
  }
}

}  // namespace

int main(int argc, char** argv) {
  GTEST_FLAG_SET(brief, true);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::cout << (rc == 0 ? "\npassed\n" : "\nFAILED\n");
  return rc;
}
