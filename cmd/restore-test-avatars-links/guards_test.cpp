// The options, the production guard and the database-target guard of the
// restore through the real binary. None of these runs gets as far as a
// connection, so no server is needed.

#include "tests/testbed/commands.hpp"
#include "tests/testbed/guard_runs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace restore {
namespace {

using Env = std::map<std::string, std::string>;

using support::GuardEnv;
using support::ImEnvMessage;
using support::TargetMessage;

// The DSNs in these tests, apart from the literal "no slash", are built from this login, so the
// run helper can look for its secret in whatever the binary prints.
const support::GuardLogin login{"Rst-Qk7-pw"};
// Also the answer when no --backup-dir is given: the rows that expect it pass only
// --confirm-database, so seeing this line proves that both guards let the run through.
constexpr const char* ruleMessage =
    "backup directory must be an existing scoped "
    "/www/backup/sorane-cos-avatars-* directory\n";
constexpr const char* usage =
    "Usage of restore-test-avatars-links:\n"
    "  -apply\n"
    "    \tput the fixture links back to their legacy URLs; default is "
    "read-only\n"
    "  -backup-dir string\n"
    "    \tbackup directory of the apply to undo, under /www/backup\n"
    "  -confirm-database string\n"
    "    \texact production database name\n";

// Start the binary through this helper, not directly: it puts each result through expectNoSecret
// before the test sees it.
support::ProcessResult run(const std::vector<std::string>& args, const Env& e) {
  support::ProcessOptions named;
  auto r = support::RunRestore(args, e, named);
  login.expectNoSecret(r);
  return r;
}

TEST(restoreOptions, HelpAndComplaintsAsTheMigrationGivesThem) {
  // This environment would satisfy both guards, so the statuses and texts below come from the
  // option parsing alone.
  const Env good = GuardEnv("production", login.dsn("tcp(127.0.0.1:3307)"));
  // The program name in the usage text is argv[0]; run through a PATH-less
  // name the test cannot set, so only the lines after the first are compared.
  auto usageBody = [](const std::string& text) {
    // Without a newline, find gives npos, and npos + 1 wraps to 0: the whole text is kept and the
    // comparison fails instead of substr throwing.
    return text.substr(text.find('\n') + 1);
  };
  const std::string body = usageBody(usage);
  // Asking for help is a success, yet the usage still goes to stderr and stdout stays empty.
  for (const char* help : {"-help", "--help", "-h"}) {
    auto r = run({help}, good);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, "") << help;
    EXPECT_EQ(usageBody(r.err), body) << help;
  }
  // Options are passed with two dashes but the complaints name them with one. "--backup-dir"
  // stands last, so there is no following argument to take as its value.
  const struct {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"--confirm-bucket=x"},
       "flag provided but not defined: -confirm-bucket\n"},
      {{"--media-dir=/x"}, "flag provided but not defined: -media-dir\n"},
      {{"--backup-dir"}, "flag needs an argument: -backup-dir\n"},
      {{"--apply=maybe"},
       "invalid boolean value \"maybe\" for -apply: parse error\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, good);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    // The complaint must open stderr. It ends in its own newline, so cutting off its length leaves
    // the text starting at the usage heading, which usageBody then drops.
    EXPECT_EQ(r.err.rfind(c.complaint, 0), 0u) << r.err;
    EXPECT_EQ(usageBody(r.err.substr(c.complaint.size())), body) << c.args[0];
  }
}

TEST(restoreGuards, RefuseBeforeTheBackupIsLookedAt) {
  const std::string good = login.dsn("tcp(127.0.0.1:3307)");
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> imEnv;
    std::optional<std::string> dbDsn;
    const char* err;
  } cases[] = {
      // The guards' rule is ConfirmTarget's, whose table is beside it
      // (internal/fixturelinks/guards_test.cpp); these rows show the restore
      // calling it before the backup is looked at.
      {{"--confirm-database=im"}, "staging", "no slash", ImEnvMessage},
      {{"--confirm-database=im"},
       "production",
       login.dsn("tcp(localhost:3307)"),
       TargetMessage},
      {{}, "production", good, TargetMessage},
      // Both guards pass: the backup directory is the next thing checked.
      {{"--confirm-database=im"}, "production", good, ruleMessage},
  };
  for (const auto& c : cases) {
    std::string label =
        (c.imEnv ? *c.imEnv : "unset") + " / " + (c.dbDsn ? *c.dbDsn : "unset");
    auto r = run(c.args, GuardEnv(c.imEnv, c.dbDsn));
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.out, "") << label;
  }
}

}  // namespace
}  // namespace restore
