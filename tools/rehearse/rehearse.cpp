// The rehearsal: the whole migration as an operator runs it, against the
// sandbox's scratch MariaDB and the COS emulator. It seeds the settings (the
// credentials sealed as the application server seals them) and the 100
// fixture users at their legacy links beside unrelated users, takes ten
// avatars (generated, or the operator's own from REHEARSE_MEDIA), and runs
// the real binaries through the whole cycle: the dry run, the apply, a second
// apply that must change nothing, the restore's dry run, the restore that
// puts every link back, and a third apply that switches them again with the
// objects already in the bucket. The read-only check runs before the
// first apply, after it, after the restore and at the end, and must give
// its verdict for each; after the first apply the publisher's dry run must
// find nothing to publish.
// Production is MySQL 8, so by default the binary reaches the database
// through the MySQL 8 front (a caching_sha2_password login, cold at first,
// in a private network where 127.0.0.1:3307 is the front);
// REHEARSE_DB=mariadb rehearses on the plain sandbox MariaDB instead.
//
// What the operator reads is one line per step with its outcome; each
// command's whole output goes to a file of its own in REHEARSE_OUT, and is
// shown in full only when its step fails, followed by "FAILED: <step>".

#include "platform/json/parse.hpp"

#include "tests/support/isolation.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/seed.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace {

using support::ProcessResult;

// A failed step has printed its own lines; the framework need not add one.
bool stepFailed = false;

constexpr const char* Migrate = "migrate-test-avatars-cos";
constexpr const char* Restore = "restore-test-avatars-links";
constexpr const char* Check = "check-test-avatars-cos";
constexpr const char* Publish = "publish-test-avatars-objects";

// The check's verdict line, the one its stderr ends with (or, blocked, the
// line before the reasons).
std::string verdictOf(const ProcessResult& r) {
  const size_t at = r.err.rfind("verdict: ");
  if (at == std::string::npos) return "(no verdict)";
  return r.err.substr(at, r.err.find('\n', at) - at);
}

int countFiles(const std::string& dir) {
  int n = 0;
  for (const char* f : {"before.json", "uploaded.json", "result.json"}) {
    struct stat st {};
    if (lstat((dir + "/" + f).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 0777) == 0600) {
      ++n;
    }
  }
  return n;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// The last line of standard output that is a JSON object: the report.
std::optional<platform::json::Node> report(const ProcessResult& r) {
  std::istringstream in(r.out);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '{') last = line;
  }
  auto node = platform::json::Parse(last);
  if (!node.ok() || node->kind != platform::json::Node::Kind::Object) {
    return std::nullopt;
  }
  return *node;
}

std::string text(const platform::json::Node& n, const char* key) {
  const auto* v = n.find(key);
  return v && v->kind == platform::json::Node::Kind::String ? v->text : "";
}
int64_t number(const platform::json::Node& n, const char* key) {
  const auto* v = n.find(key);
  return v && v->kind == platform::json::Node::Kind::Integer ? v->integer : -1;
}

// The binary's network: the MySQL 8 front at 127.0.0.1:3307 and a relay to
// the emulator, or, for plain MariaDB, the sandbox's own network.
struct database {
  explicit database(bool mysql8) {
    if (!mysql8) return;
    net = std::make_unique<support::PrivateNetwork>();
    support::FrontOptions o;
    o.listenFd = net->listen(3307);
    front = std::make_unique<support::Mysql8Front>(o);
    cos = std::make_unique<support::TcpRelay>(443, false, net->listen(443));
  }
  // The operator's environment; through the front, with its key pinned, so
  // that the cold cache's full login over plain TCP has a key to go under.
  std::map<std::string, std::string> env(const support::Testbed& bed) const {
    auto e = bed.env();
    if (front) e["IM_DB_DSN"] += "?" + front->pin();
    return e;
  }
  template <class Fn>
  ProcessResult run(Fn fn) {
    ProcessResult r;
    if (net) {
      net->run([&] { r = fn(); });
    } else {
      r = fn();
    }
    return r;
  }
  std::unique_ptr<support::PrivateNetwork> net;
  std::unique_ptr<support::Mysql8Front> front;
  std::unique_ptr<support::TcpRelay> cos;
};

// What one step leaves for its line: the outcome in a few words, or why it
// failed.
struct outcome {
  bool ok = true;
  std::string summary;
  // Sets ok to false with the reason when cond does not hold.
  void expect(bool cond, const std::string& why) {
    if (cond || !ok) return;
    ok = false;
    summary = why;
  }
};

// Runs the steps in order, one line each; the first failing step shows its
// command's output and ends the rehearsal, since every later step builds
// on it.
class rehearsal {
 public:
  explicit rehearsal(std::string outDir) : outDir_(std::move(outDir)) {}

  // One command run of the cycle: shows "ok <title>: <summary>" or the
  // failure. check looks at the result and the state it left.
  bool step(const std::string& title, const char* program,
            const std::vector<std::string>& args,
            const std::function<ProcessResult()>& run,
            const std::function<void(const ProcessResult&, outcome&)>& check) {
    if (failed_) return false;
    ProcessResult r = run();
    std::string shown = "$ " + std::string(program);
    for (const auto& a : args) shown += " " + a;
    shown += "\n" + r.out;
    if (!r.err.empty()) shown += "[stderr]\n" + r.err;
    shown += "[exit status " + std::to_string(r.status) + "]\n";
    const std::string file = keep(title, shown);
    outcome o;
    check(r, o);
    std::string line = o.summary;
    if (o.ok) line = "exit status " + std::to_string(r.status) + "; " + line;
    finish(title, o, shown, file.empty() ? line : line + " [" + file + "]");
    return o.ok;
  }

  // A step that runs no command: the state checked after the cycle.
  bool state(const std::string& title,
             const std::function<void(outcome&)>& check) {
    if (failed_) return false;
    outcome o;
    check(o);
    finish(title, o, "", o.summary);
    return o.ok;
  }

  bool failed() const { return failed_; }

 private:
  // Writes a step's whole output to its own file in the output directory;
  // returns the file's name, or "" when no directory was given.
  std::string keep(const std::string& title, const std::string& shown) {
    if (outDir_.empty()) return "";
    std::string name = std::to_string(++count_) + "-";
    for (char c : title) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        name += c;
      } else if (name.back() != '-') {
        name += '-';
      }
    }
    if (name.back() == '-') name.pop_back();
    name += ".txt";
    std::ofstream(outDir_ + "/" + name) << shown;
    return name;
  }

  void finish(const std::string& title, const outcome& o,
              const std::string& shown, const std::string& line) {
    if (o.ok) {
      std::cout << "ok      " << title << ": " << line << "\n" << std::flush;
      return;
    }
    failed_ = true;
    std::cout << "FAILED  " << title << ": " << line << "\n";
    if (!shown.empty()) std::cout << "--- its output:\n" << shown << "---\n";
    std::cout << "FAILED: " << title << "\n" << std::flush;
  }

  std::string outDir_;
  int count_ = 0;
  bool failed_ = false;
};

// The plan in one line: what the dry run would do, and where.
void dryRunSummary(const ProcessResult& r, outcome& o) {
  auto rep = report(r);
  o.expect(r.status == 0, "exit status " + std::to_string(r.status));
  o.expect(rep.has_value(), "no JSON report on standard output");
  if (!o.ok) return;
  const auto* objects = rep->find("objects");
  const size_t images = objects ? objects->items.size() : 0;
  const auto* dry = rep->find("dryRun");
  o.expect(dry && dry->boolean, "the report does not say \"dryRun\":true");
  o.expect(images == 10,
           "the plan holds " + std::to_string(images) + " images, not 10");
  o.expect(number(*rep, "users") == 100,
           "the plan holds " + std::to_string(number(*rep, "users")) +
               " users, not 100");
  if (!o.ok) return;
  std::string key = text(objects->items[0], "key");
  key = key.substr(0, key.rfind('/') + 1);
  o.summary = "plan: 10 images (20 objects) under " + key + ", 100 links, " +
              "bucket " + text(*rep, "bucket");
}

// An apply's outcome: its backup directory, what it uploaded, how many links
// it changed.
void applySummary(const ProcessResult& r, const std::string& dir,
                  int64_t wantUpdated, bool wantUploads, outcome& o) {
  auto rep = report(r);
  o.expect(r.status == 0, "exit status " + std::to_string(r.status));
  o.expect(r.out.rfind("BACKUP=" + dir + "\n", 0) == 0,
           "no BACKUP=" + dir + " line first");
  const size_t verified = countOf(r.out, "\nVERIFIED ");
  o.expect(verified == 10,
           std::to_string(verified) + " VERIFIED lines, not 10");
  o.expect(rep.has_value(), "no result report on standard output");
  if (!o.ok) return;
  const size_t uploaded = countOf(r.out, "uploaded=true");
  o.expect(wantUploads ? uploaded == 20 : uploaded == 0,
           std::to_string(uploaded) + " objects uploaded, wanted " +
               (wantUploads ? "20" : "none"));
  const int64_t updated = number(*rep, "updated");
  o.expect(updated == wantUpdated, "\"updated\":" + std::to_string(updated) +
                                       ", wanted " +
                                       std::to_string(wantUpdated));
  o.expect(number(*rep, "users") == 100 && number(*rep, "objects") == 20 &&
               number(*rep, "publicURLsVerified") == 20,
           "the report does not show 100 users, 20 objects, 20 verified");
  if (!o.ok) return;
  o.summary = "backup " + dir + "; 10 VERIFIED, " + std::to_string(uploaded) +
              " of 20 objects uploaded; " + std::to_string(updated) +
              " links updated";
}

int countMatching(const std::map<int64_t, std::string>& now,
                  const std::map<int64_t, std::string>& want) {
  int n = 0;
  for (const auto& [id, url] : now) {
    auto it = want.find(id);
    n += it != want.end() && it->second == url;
  }
  return n;
}

TEST(Rehearsal, WholeMigration) {
  REQUIRE_SANDBOX();
  const char* which = std::getenv("REHEARSE_DB");
  const std::string dbKind = which && *which ? which : "mysql8";
  ASSERT_TRUE(dbKind == "mysql8" || dbKind == "mariadb")
      << "REHEARSE_DB must be mysql8 or mariadb, not " << dbKind;
  const char* media = std::getenv("REHEARSE_MEDIA");
  const char* outEnv = std::getenv("REHEARSE_OUT");
  support::TestbedOptions opts;
  if (media && *media) opts.mediaDir = media;
  // Sample portraits of the size the application's avatars have.
  opts.width = opts.height = 1024;
  // The sandbox's "im", where an operator following the rehearsal looks.
  opts.sandboxIm = true;
  support::Testbed bed(opts);
  database db(dbKind == "mysql8");
  if (::testing::Test::HasFailure() || bed.assets().size() != 10u) {
    std::cout << "FAILED  set-up: the sandbox's database, bucket or ten "
                 "avatars are not ready\nFAILED: set-up\n";
    FAIL();
  }
  std::cout << "media:    " << bed.mediaDir()
            << (media && *media ? " (REHEARSE_MEDIA)" : " (ten generated PNGs)")
            << "\n"
            << "database: "
            << (db.front ? "MySQL 8.0 login (caching_sha2_password, cold "
                           "cache, its key pinned) in front of the sandbox "
                           "MariaDB"
                         : "the sandbox MariaDB, directly")
            << "\n";
  if (outEnv && *outEnv) {
    std::cout << "output:   " << outEnv
              << "/ (each command's, [named] below)\n";
  }
  std::cout << std::flush;

  rehearsal steps(outEnv ? outEnv : "");
  const auto legacy = [] {
    std::map<int64_t, std::string> m;
    for (const auto& u : support::FixtureUsers()) {
      m[u.id] = u.avatarUrl.value_or("");
    }
    return m;
  }();
  const auto migrated = support::Testbed::MigratedLinks(bed.assets());
  const auto withArgs = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = bed.baseArgs();
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const auto env = db.env(bed);
  const auto migrate = [&](std::vector<std::string> extra) {
    return db.run([&] { return bed.run(extra, env); });
  };
  // The check as a step of its own: its verdict is the outcome.
  const auto check = [&](const std::string& title, const std::string& backup,
                         const std::string& want) {
    std::vector<std::string> args = bed.baseArgs();
    if (!backup.empty()) args.push_back("--backup-dir=" + backup);
    steps.step(
        title, Check, args,
        [&] { return db.run([&] { return support::RunCheck(args, env); }); },
        [&](const ProcessResult& r, outcome& o) {
          o.expect(verdictOf(r) == want, verdictOf(r) + ", wanted " + want);
          o.expect(r.status == 0, "exit status " + std::to_string(r.status));
          if (o.ok) o.summary = want;
        });
  };
  const auto linksAre = [&](const std::map<int64_t, std::string>& want,
                            const char* what, outcome& o) {
    const int n = countMatching(bed.fixtureLinks(), want);
    o.expect(n == 100, std::to_string(n) + " of 100 links " + what);
  };

  check("check before the migration", "",
        "verdict: ready to migrate (20 objects to create, 100 links to "
        "switch); public base not yet proven: no object of the batch is "
        "public");
  steps.step(
      "dry run", Migrate, bed.baseArgs(), [&] { return migrate({}); },
      [&](const ProcessResult& r, outcome& o) {
        dryRunSummary(r, o);
        linksAre(legacy, "still at their legacy URL", o);
      });

  const std::string dir1 = support::Testbed::NewBackupDir("-rehearsal");
  steps.step(
      "apply", Migrate, withArgs({"--apply", "--backup-dir=" + dir1}),
      [&] {
        return migrate({"--apply", "--backup-dir=" + dir1});
      },
      [&](const ProcessResult& r, outcome& o) {
        applySummary(r, dir1, 100, true, o);
        linksAre(migrated, "at their new URL", o);
        o.expect(countFiles(dir1) == 3,
                 "not all 3 record files written with mode 0600");
      });
  check("check after the apply", dir1, "verdict: migrated and verified");
  // Every object the apply made is public: the publisher finds none to
  // publish, and says so without changing anything.
  steps.step(
      "publisher's dry run", Publish, bed.baseArgs(),
      [&] {
        return db.run([&] { return support::RunPublish(bed.baseArgs(), env); });
      },
      [&](const ProcessResult& r, outcome& o) {
        const std::string want = "dry run: nothing to publish\n";
        o.expect(r.status == 0, "exit status " + std::to_string(r.status));
        o.expect(r.err.ends_with(want), "no \"dry run: nothing to publish\"");
        if (o.ok) o.summary = "nothing to publish";
      });

  const std::string dir2 = support::Testbed::NewBackupDir("-rehearsal-again");
  steps.step(
      "second apply (must change nothing)", Migrate,
      withArgs({"--apply", "--backup-dir=" + dir2}),
      [&] {
        return migrate({"--apply", "--backup-dir=" + dir2});
      },
      [&](const ProcessResult& r, outcome& o) {
        applySummary(r, dir2, 0, false, o);
        o.expect(countFiles(dir2) == 3,
                 "not all 3 record files written with mode 0600");
      });

  // The way back, from the backup of the apply that changed the links.
  const std::vector<std::string> restoreDry{"--confirm-database=im",
                                            "--backup-dir=" + dir1};
  steps.step(
      "restore dry run", Restore, restoreDry,
      [&] {
        return db.run([&] { return support::RunRestore(restoreDry, env); });
      },
      [&](const ProcessResult& r, outcome& o) {
        auto rep = report(r);
        o.expect(r.status == 0, "exit status " + std::to_string(r.status));
        o.expect(rep.has_value(), "no JSON report on standard output");
        if (!o.ok) return;
        o.expect(number(*rep, "toRestore") == 100,
                 "\"toRestore\":" + std::to_string(number(*rep, "toRestore")) +
                     ", wanted 100");
        linksAre(migrated, "left at their new URL", o);
        if (o.ok) o.summary = "100 links to put back, none changed";
      });

  std::vector<std::string> restoreApply = restoreDry;
  restoreApply.insert(restoreApply.begin() + 1, "--apply");
  steps.step(
      "restore", Restore, restoreApply,
      [&] {
        return db.run([&] { return support::RunRestore(restoreApply, env); });
      },
      [&](const ProcessResult& r, outcome& o) {
        auto rep = report(r);
        o.expect(r.status == 0, "exit status " + std::to_string(r.status));
        o.expect(rep.has_value(), "no JSON report on standard output");
        if (!o.ok) return;
        o.expect(number(*rep, "restored") == 100,
                 "\"restored\":" + std::to_string(number(*rep, "restored")) +
                     ", wanted 100");
        linksAre(legacy, "back at their legacy URL", o);
        struct stat st {};
        o.expect(lstat((dir1 + "/restored.json").c_str(), &st) == 0 &&
                     S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600,
                 "no restored.json with mode 0600 in " + dir1);
        if (o.ok) {
          o.summary = "100 links back at their legacy URL; " + dir1 +
                      "/restored.json written";
        }
      });
  check("check after the restore", dir1, "verdict: restored");

  // Forwards again: the objects are already in the bucket.
  const std::string dir3 = support::Testbed::NewBackupDir("-rehearsal-third");
  steps.step(
      "third apply (objects re-used)", Migrate,
      withArgs({"--apply", "--backup-dir=" + dir3}),
      [&] {
        bed.cos().clearLog();
        return migrate({"--apply", "--backup-dir=" + dir3});
      },
      [&](const ProcessResult& r, outcome& o) {
        applySummary(r, dir3, 100, false, o);
        const size_t puts = bed.cos().requests("put").size();
        o.expect(puts == 0,
                 std::to_string(puts) + " uploads reached the bucket");
        linksAre(migrated, "at their new URL", o);
        o.expect(countFiles(dir3) == 3,
                 "not all 3 record files written with mode 0600");
      });
  check("check at the end", dir3, "verdict: migrated and verified");

  if (db.front) {
    // Another process that has taken 127.0.0.1:3307 and hands out a key of
    // its own: the pinned key tells it apart, and the login ends before the
    // password goes.
    steps.step(
        "check against a rogue server on the address", Check, bed.baseArgs(),
        [&] {
          support::PrivateNetwork net;
          support::FrontOptions o;
          o.listenFd = net.listen(3307);
          o.rogueKeyBits = 2048;
          support::Mysql8Front rogue(o);
          support::TcpRelay cos(443, false, net.listen(443));
          ProcessResult r;
          net.run([&] { r = support::RunCheck(bed.baseArgs(), env); });
          const auto logins = rogue.logins();
          if (logins.size() != 1 ||
              logins[0].find("key-request=yes result=client-left") ==
                  std::string::npos) {
            r.err += "[the rogue was sent more than the key request]\n";
          }
          return r;
        },
        [&](const ProcessResult& r, outcome& o) {
          const std::string want =
              "database: the server's RSA key does not match the pinned key "
              "(serverPubKey); the password was not sent";
          // The first line after the one written before the login.
          o.expect(
              r.err.rfind("database: connecting\n" + want + "\n", 0) == 0 &&
                  r.err.find("[the rogue") == std::string::npos,
              "the login was not refused at the key");
          o.expect(r.status == 1, "exit status " + std::to_string(r.status));
          if (o.ok) o.summary = "refused at the rogue's key; nothing sent";
        });
  }

  steps.state("final state", [&](outcome& o) {
    int objects = 0, publicObjects = 0;
    for (const auto& a : bed.assets()) {
      for (const fixturelinks::StoredObject& k : a.Objects()) {
        auto obj = bed.cos().object(k.Key);
        if (!obj) continue;
        ++objects;
        publicObjects += obj->acl == "public-read";
      }
    }
    o.expect(objects == 20 && publicObjects == 20,
             std::to_string(objects) + " of 20 objects in the bucket, " +
                 std::to_string(publicObjects) + " public-read");
    linksAre(migrated, "at their new URL", o);
    if (o.ok) {
      o.summary =
          "20 of 20 objects in the bucket and public-read; 100 of 100 links "
          "at their new URL";
    }
  });

  if (db.front && !steps.failed()) {
    steps.state("database logins", [&](outcome& o) {
      const auto logins = db.front->logins();
      int full = 0, fast = 0;
      for (const std::string& l : logins) {
        const bool ok = l.find("result=ok") != std::string::npos;
        full += ok && l.find("path=full") != std::string::npos;
        fast += ok && l.find("path=fast") != std::string::npos;
      }
      o.expect(
          full >= 1 && fast >= 1,
          "logins through the MySQL 8 front: " + std::to_string(logins.size()) +
              ", full path " + std::to_string(full) + ", fast path " +
              std::to_string(fast));
      if (o.ok) {
        o.summary = std::to_string(logins.size()) +
                    " caching_sha2_password logins: " + std::to_string(full) +
                    " full path (under the pinned key), " +
                    std::to_string(fast) + " fast path";
      }
    });
  }
  stepFailed = steps.failed();
}

// Of the test framework's output only a failed expectation's file, line and
// message: the step lines are the rehearsal's report.
class failuresOnly : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    std::cout << (r.file_name() ? r.file_name() : "?") << ":" << r.line_number()
              << ": " << r.message() << "\n";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new failuresOnly);
  const int rc = RUN_ALL_TESTS() != 0 || stepFailed ? 1 : 0;
  std::cout << (rc == 0 ? "rehearsal passed\n" : "rehearsal FAILED\n");
  return rc;
}
