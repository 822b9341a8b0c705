// The command line as the operator meets it: the real binary, its exact
// standard error and exit status.

#include "tests/testbed/commands.hpp"
#include "tests/testbed/guard_runs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace migrate {
namespace {

using Env = std::map<std::string, std::string>;

// production() puts this into the DSN and the checks below search standard error for the exact
// text, so it must not occur in any expected message.
constexpr const char* password = "Opt-Zq9-pw";
using support::ImEnvMessage;
using support::TargetMessage;

// The usage text names the program as it was invoked.
std::string usage() {
  // Complaint rows append this text to their own first line and standard error is compared whole,
  // so each space, tab and newline here counts.
  return "Usage of " + support::CommandPath() +
         ":\n"
         "  -apply\n"
         "    \tupload objects and update fixture links; default is "
         "read-only\n"
         "  -backup-dir string\n"
         "    \tnew private backup directory under /www/backup, required "
         "with --apply\n"
         "  -confirm-bucket string\n"
         "    \texact configured COS bucket\n"
         "  -confirm-database string\n"
         "    \texact production database name\n"
         "  -media-dir string\n"
         "    \tabsolute directory containing the ten original fixture "
         "PNGs\n";
}

// Production with the one accepted database target; a run that gets past
// the guards fails later, at the first database read.
Env production() {
  return {{"IM_ENV", "production"},
          {"IM_DB_DSN",
           std::string("guard-test:") + password + "@tcp(127.0.0.1:3307)/im"}};
}

std::string join(const std::vector<std::string>& args) {
  // Brackets keep the argument boundaries visible in a failure message: {"-", "---"} becomes
  // [-][---].
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

struct row {
  std::vector<std::string> args;
  std::string err;
  int status;
};

void expectRuns(const std::vector<row>& rows, const Env& env) {
  for (const row& r : rows) {
    // The checks are EXPECT, not ASSERT, so one failing row does not hide the results of the rows
    // after it.
    auto res = support::RunMigrate(r.args, env);
    EXPECT_EQ(res.status, r.status) << join(r.args);
    EXPECT_EQ(res.err, r.err) << join(r.args);
    // Standard output stays empty even for help, whose usage text goes to standard error.
    EXPECT_EQ(res.out, "") << join(r.args);
    EXPECT_EQ(res.err.find(password), std::string::npos) << join(r.args);
  }
}

TEST(options, HelpPrintsUsageAndSucceedsInAnyEnvironment) {
  const std::vector<row> rows = {
      {{"-h"}, usage(), 0},
      {{"-help"}, usage(), 0},
      {{"--h"}, usage(), 0},
      {{"--help"}, usage(), 0},
      {{"--apply", "--confirm-database=im", "-help"}, usage(), 0},
  };
  // An empty environment would fail the environment guard with status 1, so status 0 here shows
  // that help is answered before the guards run.
  expectRuns(rows, {});
  expectRuns(rows, production());
}

TEST(options, ComplaintsPrintLineAndUsageWithStatusTwo) {
  // Unknown flags and missing or bad values are reported with one dash and without the =value
  // part, while bad syntax echoes the argument as typed. Control characters in a bad value come
  // back escaped, so a real tab is expected as a backslash and a t.
  const std::vector<row> rows = {
      {{"--bogus"}, "flag provided but not defined: -bogus\n" + usage(), 2},
      {{"-confirm_database=im"},
       "flag provided but not defined: -confirm_database\n" + usage(),
       2},
      {{"--media-dir"}, "flag needs an argument: -media-dir\n" + usage(), 2},
      {{"--apply", "--backup-dir"},
       "flag needs an argument: -backup-dir\n" + usage(),
       2},
      {{"--apply=maybe"},
       "invalid boolean value \"maybe\" for -apply: parse error\n" + usage(),
       2},
      {{"--apply=\ttrue\n"},
       "invalid boolean value \"\\ttrue\\n\" for -apply: parse error\n" +
           usage(),
       2},
      {{"---apply"}, "bad flag syntax: ---apply\n" + usage(), 2},
      {{"-=im"}, "bad flag syntax: -=im\n" + usage(), 2},
      // The complaint comes before the help request that follows it.
      {{"--nope", "--help"},
       "flag provided but not defined: -nope\n" + usage(),
       2},
  };
  // Status 2 marks a parse complaint and status 1 a guard's refusal, so equal results in both
  // environments show that parsing finishes first.
  expectRuns(rows, {});
  expectRuns(rows, production());
}

// Parsing stops at the first plain argument, at "--" or at a lone "-". In {"--apply", "--",
// "--apply=maybe"} the bad boolean would give status 2 if it were read; status 1 shows it was not.
// Rows without a stop point are parsed to the end, where the last value of a repeated flag counts
// and "IM" does not match "im".
TEST(options, ArgumentsAfterTheStopPointAreIgnored) {
  // Without IM_ENV, a parse that goes on reaches the environment guard.
  expectRuns(
      {
          {{"x", "--bogus"}, ImEnvMessage, 1},
          {{"--", "--bogus"}, ImEnvMessage, 1},
          {{"-", "---"}, ImEnvMessage, 1},
          {{"--apply", "--", "--apply=maybe"}, ImEnvMessage, 1},
          {{"--apply=false"}, ImEnvMessage, 1},
          {{"--apply=1", "--apply=F"}, ImEnvMessage, 1},
      },
      {});
  // The confirmation after the stop point is not seen, so the target guard
  // refuses.
  expectRuns(
      {
          {{"x", "--confirm-database=im"}, TargetMessage, 1},
          {{"--", "--confirm-database=im"}, TargetMessage, 1},
          {{"-", "--confirm-database", "im"}, TargetMessage, 1},
          {{"--confirm-database=im", "--confirm-database=IM"},
           TargetMessage,
           1},
      },
      production());
}

TEST(options, LastConfirmationWinsAndPassesTheGuard) {
  // In the first case "im" replaces the earlier "IM"; in the second, parsing stops at "rest", so
  // "--bogus" draws no complaint.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--confirm-database=IM", "--confirm-database", "im"},
           {"-confirm-database", "im", "--apply=false", "rest", "--bogus"}}) {
    auto res = support::RunMigrate(args, production());
    EXPECT_EQ(res.status, 1) << join(args);
    // The guards also exit with status 1, so only the message shows that the run got past them.
    EXPECT_NE(res.err, TargetMessage) << join(args);
    EXPECT_NE(res.err, ImEnvMessage) << join(args);
    EXPECT_EQ(res.err.find(password), std::string::npos) << join(args);
    EXPECT_EQ(res.out, "") << join(args);
  }
}

}  // namespace
}  // namespace migrate
