// Faults injected into whole runs of the real binary in the sandbox: the
// database connection cut at chosen statements, the object store resetting,
// stalling, breaking off answers and presenting the wrong certificate, a
// backup volume that fills up, signals, and a trace of every process the
// command starts. Whatever happens, no avatar link may change before the
// commit, an uncertain commit leaves all links old or all new, and no secret
// shows.
#include "cmd/migrate-test-avatars-cos/plan.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "platform/process/signals.hpp"

#include "tests/fakes/files.hpp"
#include "tests/fakes/string_output.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/seed.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace migrate {
namespace {

using namespace std::chrono_literals;
using fakes::ReadFile;
using support::RelayAction;
using support::Testbed;

constexpr const char* changed =
    "fixture avatar changed during upload; no database links updated\n";
constexpr const char* updateFailed =
    "avatar link update failed; transaction rolled back\n";
constexpr const char* uncertain =
    "avatar transaction commit result uncertain; inspect backup and database "
    "before retrying\n";
constexpr const char* failedUnlogged =
    " failed (credentials and request headers not logged)";

const char* const records[] = {"before.json", "uploaded.json", "result.json"};

// The error line of a failed upload of asset a.
std::string uploadFailure(const fixturelinks::Asset& a,
                          const std::string& message) {
  return a.File + ": " + message + "; database links unchanged\n";
}

// The result report a successful first apply into dir prints.
std::string resultReport(const std::string& dir, int64_t updated) {
  return "{\"backup\":\"" + dir +
         "\",\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"" +
         support::Bucket +
         "\",\"globalConfigUnchanged\":true,\"localOriginalsKept\":true,"
         "\"objects\":20,\"publicURLsVerified\":20,\"updated\":" +
         std::to_string(updated) + ",\"users\":100}\n";
}

bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

constexpr const char* strace = "/usr/bin/strace";

// Skips the test (fails it under CI=true) where strace is missing.
#define REQUIRE_STRACE()                                                       \
  do {                                                                         \
    if (!std::filesystem::exists(strace))                                      \
      SKIP_OR_FAIL_IN_CI("strace is not installed (scripts/install-deps.sh)"); \
  } while (0)

// A run under strace: how it ended and the lines of its trace.
struct tracedRun {
  support::ProcessResult result;
  std::vector<std::string> lines;
};

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    bed_ = std::make_unique<Testbed>();
  }

  // Every record file the run left in dir is free of secrets.
  void expectCleanRecords(const std::string& dir) const {
    for (const char* name : records) {
      std::string path = dir + "/" + name;
      if (exists(path)) bed_->expectNoSecrets(ReadFile(path), path);
    }
  }

  // Waits until no session of the command is left on the server, which has
  // then rolled back whatever a lost connection left open.
  void waitForSessionsToEnd() const {
    EXPECT_TRUE(bed_->waitForSessionsToEnd())
        << "a session of the command is still open on the server";
  }

  std::vector<std::string> applyArgs(const std::string& dir) const {
    std::vector<std::string> argv{support::CommandPath()};
    for (const std::string& a : bed_->applyArgs(dir)) argv.push_back(a);
    return argv;
  }

  // The apply into dir under strace with its options, following every
  // child and writing the trace to a file.
  tracedRun traceApply(const std::string& dir,
                       const std::vector<std::string>& options) const {
    fakes::TempDir logs;
    const std::string trace = logs.path() + "/trace";
    std::vector<std::string> argv{strace, "-f", "-o", trace};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const std::string& a : applyArgs(dir)) argv.push_back(a);
    support::ProcessOptions o;
    o.env = bed_->env();
    // In a sanitizer build, LeakSanitizer's check at exit stops the threads
    // through a tracer process of its own, which cannot work under strace.
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    tracedRun t;
    t.result = support::RunProcess(argv, o);
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) t.lines.push_back(line);
    return t;
  }

  std::unique_ptr<Testbed> bed_;
};

// The command's own network: a relay in front of the database at the one
// address the command accepts, and a plain relay to the emulator.
struct RelayedNetwork {
  support::PrivateNetwork net;
  support::TcpRelay db{3307, true, net.listen(3307)};
  support::TcpRelay cos{443, false, net.listen(443)};
};

class FaultDatabase : public FaultTest {};

TEST_F(FaultDatabase, ConnectionLostInTheTransactionNeverLeavesAMix) {
  const struct {
    const char* name;
    support::RelayTrigger trigger;
    const char* err;
    bool migrated;  // the links afterwards: all new, else all old
  } cases[] = {
      {"dropped at the 50th locking read",
       {"FOR UPDATE", 50, RelayAction::Drop},
       changed,
       false},
      {"dropped at the 30th link update",
       {"UPDATE user_profiles SET", 30, RelayAction::Drop},
       updateFailed,
       false},
      {"dropped before the commit reaches the server",
       {"COMMIT", 1, RelayAction::Drop},
       uncertain,
       false},
      {"dropped once the server has committed, its answer lost",
       {"COMMIT", 1, RelayAction::DropAfterReply},
       uncertain,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed_ = std::make_unique<Testbed>();
    RelayedNetwork n;
    n.db.arm(c.trigger);
    std::string dir = Testbed::NewBackupDir();
    support::ProcessResult r;
    n.net.run([&] { r = bed_->apply(dir); });
    EXPECT_TRUE(n.db.fired());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(exists(dir + "/uploaded.json"));
    EXPECT_FALSE(exists(dir + "/result.json"));
    EXPECT_EQ(r.out.find("\"updated\""), std::string::npos);
    expectCleanRecords(dir);
    waitForSessionsToEnd();
    if (c.migrated) {
      EXPECT_TRUE(bed_->allMigrated());
    } else {
      EXPECT_TRUE(bed_->allLegacy());
    }
  }
}

TEST_F(FaultDatabase, RelayedRunWithoutAFaultSucceeds) {
  // The relays themselves change nothing: the same set-up without a trigger
  // migrates every link.
  RelayedNetwork n;
  std::string dir = Testbed::NewBackupDir();
  support::ProcessResult r;
  n.net.run([&] { r = bed_->apply(dir); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(n.db.accepted(), 0);
  EXPECT_GT(n.cos.accepted(), 0);
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(FaultDatabase, SessionEndedWhileIdleDuringTheUploadsIsReplaced) {
  // The server ends the command's idle session while the uploads run (a
  // restart, an idle timeout): the transaction begins on a new connection.
  bed_->holdLastLookup(1000ms);
  std::string dir = Testbed::NewBackupDir();
  support::ProcessResult r;
  std::thread runner([&] { r = bed_->apply(dir); });
  bool held = bed_->waitForRequest("GET", bed_->assets().back().Thumbnail.Key);
  int killed = 0;
  for (const auto& row : bed_->db().query(
           "SELECT ID FROM information_schema.PROCESSLIST WHERE USER=" +
           support::ScratchDb::Quote(support::ScratchDb::User()) +
           " AND DB=" + support::ScratchDb::Quote(bed_->db().name()))) {
    bed_->db().exec("KILL CONNECTION " + *row[0]);
    ++killed;
  }
  runner.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(killed, 1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(bed_->allMigrated());
}

class FaultCos : public FaultTest {};

TEST_F(FaultCos, ResetOfEachOperationStopsBeforeTheDatabase) {
  const fixturelinks::Asset& second = bed_->assets().at(1);
  const struct {
    const char* op;
    std::string err;
  } cases[] = {
      {"lookup", "COS lookup" + std::string(failedUnlogged)},
      {"put", "COS upload" + std::string(failedUnlogged)},
      {"acl", "COS test-avatar public-read ACL" + std::string(failedUnlogged)},
      {"public", "COS public URL request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    bed_->cos().reset();
    support::Fault f;
    f.key = second.Image.Key;
    f.op = c.op;
    f.reset = true;
    bed_->cos().fault(f);
    std::string dir = Testbed::NewBackupDir();
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, uploadFailure(second, c.err));
    EXPECT_EQ(r.out, "BACKUP=" + dir + "\nVERIFIED " +
                         bed_->assets().at(0).File +
                         " original_uploaded=true thumbnail_uploaded=true\n");
    EXPECT_FALSE(exists(dir + "/uploaded.json"));
    expectCleanRecords(dir);
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(FaultCos, ServiceTextReachesTheTerminalBoundedAndEscaped) {
  const fixturelinks::Asset& second = bed_->assets().at(1);
  const std::string requestId(4000, 'R');
  support::Fault f;
  f.key = second.Image.Key;
  f.op = "put";
  f.status = 403;
  f.body =
      "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
      "  <Code>Denied\x1b[2J\x1b]0;owned\x07\nNow</Code>\n"
      "  <RequestId>" +
      requestId + "</RequestId>\n</Error>\n";
  bed_->cos().fault(f);
  auto r = bed_->apply(Testbed::NewBackupDir());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            uploadFailure(second,
                          "COS upload failed: Denied\\x1b[2J\\x1b]0;owned"
                          "\\a\\nNow (request " +
                              requestId.substr(0, 128) + "...)"));
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(FaultCos, AnswerBrokenOffAfterItsHeadersIsAContentFailure) {
  const fixturelinks::Asset& first = bed_->assets().at(0);
  const struct {
    const char* op;
    bool seeded;  // the image is already in the bucket, public
    const char* err;
  } cases[] = {
      // The stored object cannot be read whole: it is not overwritten.
      {"lookup", true, "existing COS object differs; no overwrite performed"},
      {"public", false,
       "COS public image content differs from generated asset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    bed_->cos().reset();
    if (c.seeded)
      bed_->cos().seed(first.Image.Key, first.Image.Data, "image/png", true);
    support::Fault f;
    f.key = first.Image.Key;
    f.op = c.op;
    f.cutBody = true;
    bed_->cos().fault(f);
    std::string dir = Testbed::NewBackupDir();
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, uploadFailure(first, c.err));
    EXPECT_EQ(r.out, "BACKUP=" + dir + "\n");
    if (c.seeded) {
      EXPECT_TRUE(bed_->cos().requests("put").empty());
    }
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(FaultCos, PeerWithoutTheRightCertificateIsNeverTrusted) {
  const std::string tls = support::SandboxDir() + "/tls/";
  {  // A certificate for the right names from a CA nobody trusts.
    support::TestbedOptions o;
    o.cos.cert = tls + "rogue.crt";
    o.cos.key = tls + "rogue.key";
    bed_ = std::make_unique<Testbed>(o);
    auto r = bed_->apply(Testbed::NewBackupDir());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, uploadFailure(bed_->assets().at(0),
                                   "COS lookup" + std::string(failedUnlogged)));
    EXPECT_TRUE(bed_->cos().log().empty());
    EXPECT_TRUE(bed_->allLegacy());
  }
  {  // A public base on a name that the emulator's certificate lacks.
    bed_ = std::make_unique<Testbed>();
    bed_->setSetting("storage.tencent_cos.public_base_url",
                     "https://wrong-name.sorane.test/");
    auto r = bed_->apply(Testbed::NewBackupDir());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, uploadFailure(bed_->assets().at(0),
                                   "COS public URL request failed"));
    EXPECT_TRUE(bed_->cos().requests("public").empty());
    EXPECT_EQ(bed_->cos().requests("put").size(), 1u);
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(FaultCos, StallOfAFewSecondsIsWaitedOut) {
  bed_->holdAnswers(bed_->assets().at(3).Thumbnail.Key, "public", 3000ms, 1);
  auto start = std::chrono::steady_clock::now();
  std::string dir = Testbed::NewBackupDir();
  auto r = bed_->apply(dir);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectCleanRecords(dir);
  EXPECT_TRUE(bed_->allMigrated());
}

class FaultBackup : public FaultTest {};

// The size of a record file as the command writes it.
template <class Write>
size_t recordSize(Write write) {
  fakes::TempDir scratch;
  auto dir = platform::fs::Root(scratch.path()).openDirectory("/");
  EXPECT_TRUE(dir.ok() && write(*dir, "/record.json").ok());
  return ReadFile(scratch.path() + "/record.json").size();
}

TEST_F(FaultBackup, VolumeThatFillsUpStopsTheRunBeforeAnyLink) {
  std::vector<replacement> plan;
  auto migrated = Testbed::MigratedLinks(bed_->assets());
  for (const auto& u : support::FixtureUsers()) {
    plan.push_back({u.id, *u.publicId, *u.avatarUrl, migrated[u.id]});
  }
  const size_t before = recordSize([&](auto& dir, const std::string& p) {
    return writeBeforeRecord(dir, p, support::Bucket, plan, bed_->assets());
  });
  const size_t page = 4096;
  ASSERT_GT(before, page);
  const struct {
    const char* file;
    size_t volume;  // bytes of the tmpfs over /www/backup
  } cases[] = {
      {"before.json", page},
      // before.json fills its last page; nothing is left for uploaded.json.
      {"uploaded.json", (before + page - 1) / page * page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    bed_ = std::make_unique<Testbed>();
    std::string dir = Testbed::NewBackupDir();
    support::ProcessResult r;
    bool recordLeft = false;
    support::RunWithPrivateMounts([&] {
      std::string opts = "size=" + std::to_string(c.volume) + ",mode=0755";
      ASSERT_EQ(mount("fault-backup", "/www/backup", "tmpfs", 0, opts.c_str()),
                0);
      r = bed_->apply(dir);
      expectCleanRecords(dir);
      recordLeft = exists(dir + "/" + c.file);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "write " + dir + "/" + c.file + ": no space left on device\n");
    // No partial record stays behind as if it were the run's account.
    EXPECT_FALSE(recordLeft);
    if (std::string(c.file) == "before.json") {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(bed_->cos().requests("put").empty());
    } else {
      EXPECT_EQ(bed_->cos().requests("put").size(), 20u);
    }
    EXPECT_TRUE(bed_->allLegacy());
  }
  // The sandbox's own /www/backup was never touched.
  EXPECT_TRUE(std::filesystem::is_directory("/www/backup"));
}

TEST_F(FaultBackup, FileSizeLimitIsAWriteErrorNotAKill) {
  // What `ulimit -f 8` in the operator's shell hands over: 8 KiB per file,
  // less than before.json needs.
  std::string dir = Testbed::NewBackupDir();
  std::vector<std::string> argv{"/bin/bash", "-c",
                                "ulimit -f 8 && exec \"$0\" \"$@\""};
  for (const std::string& a : applyArgs(dir)) argv.push_back(a);
  support::ProcessOptions o;
  o.env = bed_->env();
  auto r = support::RunProcess(argv, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write " + dir + "/before.json: file too large\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(exists(dir + "/before.json"));
  EXPECT_TRUE(bed_->cos().requests("put").empty());
  EXPECT_TRUE(bed_->allLegacy());
}

class FaultBackupDurability : public FaultTest {};

TEST_F(FaultBackupDurability, EachRecordIsMadeInAndFlushedWithItsDirectory) {
  REQUIRE_STRACE();
  std::string dir = Testbed::NewBackupDir();
  // -y shows the path behind every descriptor.
  const tracedRun t =
      traceApply(dir, {"-y", "-e", "trace=mkdir,mkdirat,openat,fsync"});
  ASSERT_EQ(t.result.status, 0) << t.result.err;
  const std::vector<std::string>& lines = t.lines;

  auto find = [&](const std::string& text, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return i;
    }
    return lines.size();
  };
  // A successful fsync of the descriptor of path, at or after line from.
  auto synced = [&](const std::string& path, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.find("fsync(") != std::string::npos &&
          l.find("<" + path + ">)") != std::string::npos && l.size() >= 3 &&
          l.compare(l.size() - 3, 3, "= 0") == 0) {
        return i;
      }
    }
    return lines.size();
  };
  // Made by name inside /www/backup's descriptor, not by a path.
  const std::string dirName = dir.substr(dir.rfind('/') + 1);
  const size_t made = find("</www/backup>, \"" + dirName + "\", 0700", 0);
  ASSERT_LT(made, lines.size()) << "no mkdir of the backup directory";
  const size_t rootSynced = synced("/www/backup", made);
  EXPECT_LT(rootSynced, find("\"before.json\"", made))
      << "the new directory's entry is not flushed before the first record";
  for (const char* name : records) {
    SCOPED_TRACE(name);
    // Created by name inside the open directory, not by a path.
    const size_t created = find("<" + dir + ">, \"" + name + "\", O_WRONLY", 0);
    ASSERT_LT(created, lines.size());
    const size_t fileSynced = synced(dir + "/" + name, created);
    ASSERT_LT(fileSynced, lines.size());
    EXPECT_LT(synced(dir, fileSynced), lines.size())
        << "the directory is not flushed after " << name;
  }
  EXPECT_TRUE(bed_->allMigrated());
}

class FaultSignal : public FaultTest {
 protected:
  // Waits until the emulator has taken in the nth request of op ("lookup",
  // "put", "acl" signed, "public" anonymous) for key; the log names the
  // operation only once answered.
  bool waitForOp(const std::string& op, const std::string& key, int nth = 1) {
    for (int i = 0; i < 1000; ++i) {
      int seen = 0;
      for (const auto& q : bed_->cos().log()) {
        if (q.path != "/" + key) continue;
        if (q.host.find(support::PublicHost) != std::string::npos) {
          if (op == "public" && q.method == "GET") ++seen;
          continue;
        }
        if (q.host.find(support::BucketHost) == std::string::npos) continue;
        const bool acl = q.query.find("acl") != std::string::npos;
        if ((op == "lookup" && q.method == "GET") ||
            (op == "put" && q.method == "PUT" && !acl) ||
            (op == "acl" && q.method == "PUT" && acl)) {
          ++seen;
        }
      }
      if (seen >= nth) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The last line of what the run printed.
  static std::string lastLine(const std::string& printed) {
    size_t end = printed.size();
    if (end > 0 && printed[end - 1] == '\n') --end;
    size_t start = printed.rfind('\n', end == 0 ? 0 : end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return printed.substr(start, end - start) + "\n";
  }
};

TEST_F(FaultSignal, SignalBeforeTheUploadsEndsTheRunAtOnce) {
  const struct {
    int sig;
    const char* held;
    bool apply;
  } cases[] = {
      {SIGINT, "FROM system_configs", true},
      {SIGHUP, "FROM users u JOIN", false},
      // Every other signal that would end the process and can be caught.
      {SIGQUIT, "FROM system_configs", true},
      {SIGUSR1, "FROM system_configs", true},
      {SIGUSR2, "FROM system_configs", true},
      {SIGALRM, "FROM system_configs", true},
      {SIGVTALRM, "FROM system_configs", true},
      {SIGPROF, "FROM system_configs", true},
      {SIGXCPU, "FROM system_configs", true},
      {SIGRTMIN + 1, "FROM users u JOIN", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " at " + c.held);
    RelayedNetwork n;
    n.db.arm({c.held, 1, RelayAction::Hold});
    std::string dir = Testbed::NewBackupDir();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    std::vector<std::string> argv{support::CommandPath()};
    if (c.apply) {
      argv = applyArgs(dir);
    } else {
      for (const std::string& a : bed_->baseArgs()) argv.push_back(a);
    }
    std::unique_ptr<support::Background> cmd;
    n.net.run([&] {
      cmd = std::make_unique<support::Background>(argv, bed_->env(), log);
    });
    ASSERT_TRUE(n.db.waitFired(20s));
    ASSERT_TRUE(cmd->signal(c.sig));
    EXPECT_EQ(cmd->wait(10), 1);
    EXPECT_EQ(ReadFile(log), "interrupted by " +
                                 platform::process::SignalName(c.sig) +
                                 "; database links unchanged\n");
    EXPECT_FALSE(exists(dir));
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(FaultSignal, SignalDuringAnObjectLetsItFinishAndLeavesNothingPrivate) {
  // From an object's upload to the proof that it is public a signal waits
  // for the object, is answered at once, and a second one cuts nothing
  // short; the run then stops with the interrupt line, which names no
  // private object because none is left. Before the upload (its lookup)
  // the signal ends the run at once. Either way the next apply needs no help.
  const struct {
    int sig;
    const char* op;  // the request whose answer is held back
    int nth;         // which of the key's requests of op: the public check
                     // that proves it private (1) or public (2)
    bool thumbnail;
    const char* steps;  // the steps the answer names; "": not held
  } cases[] = {
      {SIGINT, "lookup", 1, false, ""},
      {SIGINT, "put", 1, false, "its upload, ACL and public check"},
      {SIGTERM, "public", 1, false, "its ACL and public check"},
      {SIGINT, "acl", 1, false, "its ACL and public check"},
      {SIGHUP, "public", 2, false, "its public check"},
      {SIGINT, "put", 1, true, "its upload, ACL and public check"},
      {SIGQUIT, "public", 2, true, "its public check"},
  };
  for (const auto& c : cases) {
    const fixturelinks::Asset& fifth = bed_->assets().at(4);
    const std::string& key =
        c.thumbnail ? fifth.Thumbnail.Key : fifth.Image.Key;
    const std::string name = platform::process::SignalName(c.sig);
    SCOPED_TRACE(name + " during " + c.op + " " + std::to_string(c.nth) +
                 " of " + key);
    const bool held = *c.steps != '\0';
    if (c.nth > 1) {
      support::Fault pass;
      pass.key = key;
      pass.op = c.op;
      pass.delayMs = 1;
      pass.times = c.nth - 1;
      bed_->cos().fault(pass);
    }
    bed_->holdAnswers(key, c.op, held ? 1000ms : 20000ms, 1);
    std::string dir = Testbed::NewBackupDir();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    support::Background cmd(applyArgs(dir), bed_->env(), log);
    ASSERT_TRUE(waitForOp(c.op, key, c.nth));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(cmd.signal(c.sig));
    const std::string answer = "finishing " + key + " \\(" + c.steps +
                               "\\); the run stops after it, by";
    if (held) {
      for (int i = 0;
           i < 50 && support::HeldSignalLines(ReadFile(log), answer, 210s) < 1;
           ++i) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(support::HeldSignalLines(ReadFile(log), answer, 210s), 1)
          << ReadFile(log);
      EXPECT_EQ(cmd.wait(0), -1);
      ASSERT_TRUE(cmd.signal(c.sig == SIGINT ? SIGTERM : SIGINT));
    }
    EXPECT_EQ(cmd.wait(10), 1);
    const auto took = std::chrono::steady_clock::now() - sent;
    if (held) {
      // The held answer came: the object's sequence was waited out.
      EXPECT_GE(took, 800ms);
    } else {
      EXPECT_LT(took, 10s);
    }
    std::string printed = ReadFile(log);
    bed_->expectNoSecrets(printed, "output");
    if (held) {
      EXPECT_EQ(support::HeldSignalLines(printed, answer, 210s), 2) << printed;
    }
    EXPECT_EQ(lastLine(printed), fifth.File + ": interrupted by " + name +
                                     "; database links unchanged\n");
    EXPECT_EQ(printed.find("may be left private"), std::string::npos);
    EXPECT_TRUE(exists(dir + "/before.json"));
    EXPECT_FALSE(exists(dir + "/uploaded.json"));
    expectCleanRecords(dir);
    EXPECT_TRUE(bed_->allLegacy());
    for (const std::string& k : bed_->cos().keys()) {
      EXPECT_EQ(bed_->cos().object(k)->acl, "public-read") << k;
    }
    EXPECT_EQ(bed_->cos().object(key).has_value(), held);

    auto next = bed_->apply(Testbed::NewBackupDir());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(bed_->allMigrated());
    bed_ = std::make_unique<Testbed>();
  }
}

TEST_F(FaultSignal, SignalDuringTheTransactionRollsBackAndSaysSo) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    RelayedNetwork n;
    n.db.arm({"UPDATE user_profiles SET", 50, RelayAction::Hold});
    std::string dir = Testbed::NewBackupDir();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    std::unique_ptr<support::Background> cmd;
    n.net.run([&] {
      cmd = std::make_unique<support::Background>(applyArgs(dir), bed_->env(),
                                                  log);
    });
    ASSERT_TRUE(n.db.waitFired(20s));
    ASSERT_TRUE(cmd->signal(sig));
    std::string printed;
    if (sig == SIGKILL) {
      EXPECT_EQ(cmd->wait(10), 128 + sig);
    } else {
      EXPECT_EQ(cmd->wait(10), 1);
      printed = ReadFile(log);
      EXPECT_EQ(lastLine(printed), "interrupted by " +
                                       platform::process::SignalName(sig) +
                                       "; database links unchanged\n");
    }
    bed_->expectNoSecrets(ReadFile(log), "output");
    EXPECT_TRUE(exists(dir + "/uploaded.json"));
    EXPECT_FALSE(exists(dir + "/result.json"));
    expectCleanRecords(dir);
    // The server has rolled back the session's open transaction.
    waitForSessionsToEnd();
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(FaultSignal, SignalAfterTheCommitWaitsForTheResultReport) {
  const std::string afterCommit =
      "the links are switched, and the run is checking them and writing "
      "result\\.json and its report; it ends by itself when they are done, "
      "or at";
  const struct {
    int sig;
    support::RelayTrigger held;
  } cases[] = {
      {SIGTERM, {"COMMIT", 1, RelayAction::Hold}},
      {SIGQUIT, {"COMMIT", 1, RelayAction::Hold}},
      {SIGALRM, {"COMMIT", 1, RelayAction::Hold}},
      // The check after the commit is the second reading of the plan.
      {SIGINT, {"FROM users u JOIN", 2, RelayAction::Hold}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " at " + c.held.match);
    bed_ = std::make_unique<Testbed>();
    RelayedNetwork n;
    n.db.arm(c.held);
    std::string dir = Testbed::NewBackupDir();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    std::unique_ptr<support::Background> cmd;
    n.net.run([&] {
      cmd = std::make_unique<support::Background>(applyArgs(dir), bed_->env(),
                                                  log);
    });
    ASSERT_TRUE(n.db.waitFired(20s));
    ASSERT_TRUE(cmd->signal(c.sig));
    ASSERT_TRUE(cmd->signal(c.sig));
    // Held, not acted on: the run waits for its statement, and each signal
    // is answered at once with what it waits for.
    const bool commit = std::string(c.held.match) == "COMMIT";
    auto answers = [&](const std::string& printed) {
      return commit ? support::CommitWaitLines(printed)
                    : support::HeldSignalLines(printed, afterCommit, 600s);
    };
    for (int i = 0; i < 100 && answers(ReadFile(log)) < 1; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cmd->wait(0), -1);
    // The same signal twice may reach the process as one.
    EXPECT_GT(answers(ReadFile(log)), 0) << ReadFile(log);
    ASSERT_TRUE(n.db.release());
    EXPECT_EQ(cmd->wait(20), 0);
    std::string printed = ReadFile(log);
    EXPECT_EQ(lastLine(printed), resultReport(dir, 100)) << printed;
    EXPECT_GT(answers(printed), 0) << printed;
    EXPECT_TRUE(exists(dir + "/result.json"));
    expectCleanRecords(dir);
    EXPECT_TRUE(bed_->allMigrated());
  }
}

class FaultSecrets : public FaultTest {};

TEST_F(FaultSecrets, CommandStartsNoProcessThatCouldInheritTheDsn) {
  REQUIRE_STRACE();
  std::string dir = Testbed::NewBackupDir();
  const tracedRun t =
      traceApply(dir, {"-e", "trace=execve,execveat,fork,vfork,clone,clone3"});
  ASSERT_EQ(t.result.status, 0) << t.result.err;
  bed_->expectNoSecrets(t.result.out, "standard output");
  expectCleanRecords(dir);
  EXPECT_TRUE(bed_->allMigrated());

  // One program image, the command's own; every clone is a thread of it.
  int execs = 0, threads = 0;
  for (const std::string& line : t.lines) {
    if (line.find("execve(") != std::string::npos ||
        line.find("execveat(") != std::string::npos) {
      ++execs;
      EXPECT_NE(line.find(support::CommandPath()), std::string::npos) << line;
    }
    EXPECT_EQ(line.find("fork("), std::string::npos) << line;
    if (line.find("clone(") != std::string::npos ||
        line.find("clone3(") != std::string::npos) {
      ++threads;
      EXPECT_NE(line.find("CLONE_THREAD"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(execs, 1);
  // The trace did see the run's threads (the deadline watchdogs at least).
  EXPECT_GT(threads, 0);
}

TEST_F(FaultSecrets, ProcessWritesNoCoreWhateverTheShellAllows) {
  const fixturelinks::Asset& first = bed_->assets().at(0);
  bed_->holdAnswers(first.Image.Key, "lookup", 20000ms);
  fakes::TempDir cwd;
  fakes::TempDir logs;
  std::string dir = Testbed::NewBackupDir();

  // What an operator's shell with `ulimit -c unlimited` hands over, started
  // in a directory where the kernel would write the core.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &old), 0);
  const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &unlimited), 0);
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  auto cmd = std::make_unique<support::Background>(applyArgs(dir), bed_->env(),
                                                   logs.path() + "/run.log");
  std::filesystem::current_path(here);
  setrlimit(RLIMIT_CORE, &old);

  ASSERT_TRUE(bed_->waitForRequest("GET", first.Image.Key));
  // By now the process holds the DSN, both keys and the COS secret key.
  const auto [soft, hard] = cmd->coreFileLimits();
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
  // A signal whose default is the kernel's core dump, had the process
  // allowed one (Ctrl-\ is caught and ends the run with its line).
  ASSERT_TRUE(cmd->signal(SIGABRT));
  EXPECT_EQ(cmd->wait(10), 128 + SIGABRT);
  for (const auto& e : std::filesystem::directory_iterator(cwd.path())) {
    ADD_FAILURE() << "left in the working directory: " << e.path();
  }
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(FaultSecrets, OtherProcessesOfTheSameUserCannotTraceOrReadIt) {
  // A copy that an unprivileged account may run, run as that account.
  fakes::TempDir bin;
  const std::string copy = bin.path() + "/migrate-test-avatars-cos";
  std::filesystem::copy_file(support::CommandPath(), copy);
  namespace fs = std::filesystem;
  const auto rx = fs::perms::owner_all | fs::perms::group_read |
                  fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec;
  fs::permissions(bin.path(), rx);
  fs::permissions(copy, rx);
  constexpr int nobody = 65534;

  RelayedNetwork n;
  n.db.arm({"FROM system_configs", 1, RelayAction::Hold});
  fakes::TempDir logs;
  std::vector<std::string> argv{copy};
  for (const std::string& a : bed_->baseArgs()) argv.push_back(a);
  std::unique_ptr<support::Background> cmd;
  n.net.run([&] {
    cmd = std::make_unique<support::Background>(
        argv, bed_->env(), logs.path() + "/run.log", nobody);
  });
  ASSERT_TRUE(n.db.waitFired(20s)) << ReadFile(logs.path() + "/run.log");
  // The kernel gives a dumpable process's /proc entries to its own user,
  // who may then trace it and read its memory and environment; a
  // non-dumpable one's stay root's.
  const std::string proc = "/proc/" + std::to_string(cmd->pid());
  std::ifstream status(proc + "/status");
  std::string uidLine;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) uidLine = line;
  }
  EXPECT_EQ(uidLine.substr(0, 10), "Uid:\t65534") << uidLine;
  struct stat st {};
  ASSERT_EQ(stat((proc + "/environ").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(stat((proc + "/mem").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(FaultSecrets, LibrariesFindNoKeyLogOrTraceToWrite) {
  fakes::TempDir logs;
  const std::string keys = logs.path() + "/tls-keys";
  const std::string qlog = logs.path() + "/qlog";
  std::map<std::string, std::string> env = bed_->env();
  env["SSLKEYLOGFILE"] = keys;
  env["QLOGDIR"] = qlog;
  std::string dir = Testbed::NewBackupDir();
  auto r = support::RunMigrate(bed_->applyArgs(dir), env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(keys));
  EXPECT_FALSE(exists(qlog));
  EXPECT_TRUE(bed_->allMigrated());
}

}  // namespace
}  // namespace migrate
