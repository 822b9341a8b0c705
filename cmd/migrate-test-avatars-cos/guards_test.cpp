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

TEST(productionGuard, RefusesUnlessExactlyProduction) {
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
      auto res = support::RunMigrate({"--confirm-database=im"},
                                     GuardEnv(imEnv, dbDsn));
      EXPECT_EQ(res.status, 1) << label;
      EXPECT_EQ(res.err, ImEnvMessage) << label;
      EXPECT_EQ(res.out, "") << label;
      login.expectNoSecret(res, label);
    }
  }
}

TEST(targetGuard, RefusesEveryOtherTarget) {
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
    auto res = support::RunMigrate({"--confirm-database=im"},
                                   GuardEnv("production", d));
    EXPECT_EQ(res.status, 1) << label;
    EXPECT_EQ(res.err, TargetMessage) << label;
    EXPECT_EQ(res.out, "") << label;
    login.expectNoSecret(res, label);
  }
}

TEST(targetGuard, RefusesUnlessConfirmedAsIm) {
  struct row {
    std::vector<std::string> args;
    std::string dbDsn;
  };
  const std::vector<row> rows = {
      {{}, goodDsn},
      {{"--confirm-database=IM"}, goodDsn},
      {{"--confirm-database="}, goodDsn},
      {{"--confirm-database=im "}, goodDsn},
      {{"--confirm-database=imx"}, goodDsn},
      // Database and confirmation agree, but only "im" is accepted.
      {{"--confirm-database=imx"}, login.dsn("tcp(127.0.0.1:3307)", "/imx")},
      {{"--confirm-database=IM"}, login.dsn("tcp(127.0.0.1:3307)", "/IM")},
  };
  for (const row& r : rows) {
    std::string label = r.args.empty() ? "no option" : r.args[0];
    auto res = support::RunMigrate(r.args, GuardEnv("production", r.dbDsn));
    EXPECT_EQ(res.status, 1) << label;
    EXPECT_EQ(res.err, TargetMessage) << label;
    EXPECT_EQ(res.out, "") << label;
    login.expectNoSecret(res, label);
  }
}

TEST(targetGuard, ConfirmedTargetGoesOnToTheConfigurationRead) {
  // Forms that name the same target after parsing and completion.
  for (const std::string& d :
       {goodDsn, login.dsn("tcp(127.0.0.1:3307)", "/i%6D"),
        login.dsn("tcp(127.0.0.1:3307)", "/im?parseTime=false&charset=utf8mb4"),
        std::string("guard-test:a@b:") + password +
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
