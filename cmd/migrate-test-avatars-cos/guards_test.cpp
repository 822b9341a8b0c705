// The production and database-target guards through the real binary. None
// of the refused runs gets as far as a connection, so no server is needed;
// the runs that pass use a login no server accepts.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/testbed/commands.hpp"

namespace migrate {
namespace {

using Env = std::map<std::string, std::string>;

constexpr const char* kPassword = "Grd-Zq9-pw";
constexpr const char* kImEnvMessage =
    "this scoped tool requires IM_ENV=production\n";
constexpr const char* kTargetMessage = "database target confirmation failed\n";
constexpr const char* kConfigMessage = "cannot read COS configuration\n";

// A DSN with the test password and the given network part and rest.
std::string dsn(const std::string& net, const std::string& rest = "/im") {
  return std::string("guard-test:") + kPassword + "@" + net + rest;
}
const std::string kGoodDsn = dsn("tcp(127.0.0.1:3307)");

Env env(std::optional<std::string> imEnv, std::optional<std::string> dbDsn) {
  Env e;
  if (imEnv) e["IM_ENV"] = *imEnv;
  if (dbDsn) e["IM_DB_DSN"] = *dbDsn;
  return e;
}

void expectNoSecret(const support::ProcessResult& res,
                    const std::string& label) {
  EXPECT_EQ(res.err.find(kPassword), std::string::npos) << label;
  EXPECT_EQ(res.out.find(kPassword), std::string::npos) << label;
}

TEST(productionGuard, RefusesUnlessExactlyProduction) {
  for (std::optional<std::string> imEnv :
       std::vector<std::optional<std::string>>{
           std::nullopt, "", "Production", "PRODUCTION", " production",
           "production ", "production\n", "prod", "staging"}) {
    std::string label = imEnv ? "[" + *imEnv + "]" : "unset";
    // A malformed DSN would give the target message if it were read.
    for (const std::optional<std::string>& dbDsn :
         {std::optional<std::string>(kGoodDsn),
          std::optional<std::string>("no slash " + std::string(kPassword)),
          std::optional<std::string>()}) {
      auto res =
          support::RunCommand({"--confirm-database=im"}, env(imEnv, dbDsn));
      EXPECT_EQ(res.status, 1) << label;
      EXPECT_EQ(res.err, kImEnvMessage) << label;
      EXPECT_EQ(res.out, "") << label;
      expectNoSecret(res, label);
    }
  }
}

TEST(targetGuard, RefusesEveryOtherTarget) {
  const std::vector<std::optional<std::string>> dsns = {
      std::nullopt,  // unset reads as empty
      "",
      dsn("tcp(localhost:3307)"),
      dsn("tcp(db.internal:3307)"),
      dsn("tcp(127.0.0.1)"),  // completed to port 3306
      dsn("tcp(127.0.0.1:3306)"),
      dsn("tcp(127.0.0.2:3307)"),
      dsn("tcp([::1]:3307)"),
      dsn("tcp(127.0.0.1:03307)"),
      dsn(""),     // no address: 127.0.0.1:3306
      dsn("tcp"),  // likewise
      dsn("unix(/run/mysqld/mysqld.sock)"),
      dsn("unix"),
      dsn("tcp6(127.0.0.1:3307)"),
      dsn("tcp(127.0.0.1:3307)", "/imx"),
      dsn("tcp(127.0.0.1:3307)", "/IM"),
      dsn("tcp(127.0.0.1:3307)", "/im%20"),
      dsn("tcp(127.0.0.1:3307)", "/"),
      // Malformed or unknown parameters.
      dsn("tcp(127.0.0.1:3307", "/im"),
      dsn("tcp(127.0.0.1:3307)", "/im?bogus=1"),
      dsn("tcp(127.0.0.1:3307)", "/im?parseTime=maybe"),
      dsn("tcp(127.0.0.1:3307)", "/im%zz"),
      std::string("tcp(127.0.0.1:3307)im ") + kPassword,
  };
  for (const auto& d : dsns) {
    std::string label = d ? "[" + *d + "]" : "unset";
    auto res =
        support::RunCommand({"--confirm-database=im"}, env("production", d));
    EXPECT_EQ(res.status, 1) << label;
    EXPECT_EQ(res.err, kTargetMessage) << label;
    EXPECT_EQ(res.out, "") << label;
    expectNoSecret(res, label);
  }
}

TEST(targetGuard, RefusesUnlessConfirmedAsIm) {
  struct row {
    std::vector<std::string> args;
    std::string dbDsn;
  };
  const std::vector<row> rows = {
      {{}, kGoodDsn},
      {{"--confirm-database=IM"}, kGoodDsn},
      {{"--confirm-database="}, kGoodDsn},
      {{"--confirm-database=im "}, kGoodDsn},
      {{"--confirm-database=imx"}, kGoodDsn},
      // Database and confirmation agree, but only "im" is accepted.
      {{"--confirm-database=imx"}, dsn("tcp(127.0.0.1:3307)", "/imx")},
      {{"--confirm-database=IM"}, dsn("tcp(127.0.0.1:3307)", "/IM")},
  };
  for (const row& r : rows) {
    std::string label = r.args.empty() ? "no option" : r.args[0];
    auto res = support::RunCommand(r.args, env("production", r.dbDsn));
    EXPECT_EQ(res.status, 1) << label;
    EXPECT_EQ(res.err, kTargetMessage) << label;
    EXPECT_EQ(res.out, "") << label;
    expectNoSecret(res, label);
  }
}

TEST(targetGuard, ConfirmedTargetGoesOnToTheConfigurationRead) {
  // Forms that name the same target after parsing and completion.
  for (const std::string& d :
       {kGoodDsn, dsn("tcp(127.0.0.1:3307)", "/i%6D"),
        dsn("tcp(127.0.0.1:3307)", "/im?parseTime=false&charset=utf8mb4"),
        std::string("guard-test:a@b:") + kPassword +
            "@tcp(127.0.0.1:3307)/im"}) {
    auto res =
        support::RunCommand({"--confirm-database=im"}, env("production", d));
    EXPECT_EQ(res.status, 1) << d;
    EXPECT_NE(res.err, kTargetMessage) << d;
    // No server accepts this login: the first read fails with its own
    // message.
    EXPECT_EQ(res.err, kConfigMessage) << d;
    EXPECT_EQ(res.out, "") << d;
    expectNoSecret(res, d);
  }
}

}  // namespace
}  // namespace migrate
