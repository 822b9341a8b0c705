// The production and database-target guards through the real binary. None
// of the refused runs gets as far as a connection, so no server is needed;
// the runs that pass use a login no server accepts.

#include "tests/testbed/commands.hpp"
#include "tests/testbed/guard_runs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace migrate {
namespace {

using support::GuardEnv;
using support::ImEnvMessage;
using support::TargetMessage;

constexpr const char* password = "Grd-Zq9-pw";
const support::GuardLogin login{password};
constexpr const char* configMessage = "cannot read COS configuration\n";

const std::string goodDsn = login.dsn("tcp(127.0.0.1:3307)");

// The guards' rule is ConfirmTarget's, whose table is beside it
// (internal/fixturelinks/guards_test.cpp); these rows show the command
// calling it before anything else, with the option as typed.
TEST(productionGuard, RefusesUnlessExactlyProduction) {
  // A malformed DSN would give the target message if it were read.
  auto res = support::RunMigrate(
      {"--confirm-database=im"},
      GuardEnv("Production", "no slash " + std::string(password)));
  login.expectRefused(res, ImEnvMessage);
}

TEST(targetGuard, RefusesEveryOtherTarget) {
  auto res = support::RunMigrate(
      {"--confirm-database=im"},
      GuardEnv("production", login.dsn("tcp(localhost:3307)")));
  login.expectRefused(res, TargetMessage);
}

TEST(targetGuard, RefusesUnlessConfirmedAsIm) {
  struct row {
    std::vector<std::string> args;
    std::string dbDsn;
  };
  const std::vector<row> rows = {
      {{}, goodDsn},
      {{"--confirm-database="}, goodDsn},
      {{"--confirm-database=IM"}, goodDsn},
  };
  for (const row& r : rows) {
    std::string label = r.args.empty() ? "no option" : r.args[0];
    auto res = support::RunMigrate(r.args, GuardEnv("production", r.dbDsn));
    login.expectRefused(res, TargetMessage, label);
  }
}

TEST(targetGuard, ConfirmedTargetGoesOnToTheConfigurationRead) {
  // Forms that name the same target after parsing and completion.
  for (const std::string& d :
       {goodDsn, std::string("guard-test:a@b:") + password +
                     "@tcp(127.0.0.1:3307)/im"}) {
    auto res = support::RunMigrate({"--confirm-database=im"},
                                   GuardEnv("production", d));
    EXPECT_EQ(res.status, 1) << d;
    EXPECT_NE(res.err, TargetMessage) << d;
    // No server accepts this login: the first read fails with its own
    // message.
    EXPECT_EQ(res.err, configMessage) << d;
    EXPECT_EQ(res.out, "") << d;
    login.expectNoSecret(res, d);
  }
}

}  // namespace
}  // namespace migrate
