/*
 * Drives RunFrame, ExitStatus and ParseOptions with fakes in place of the environment, clock,
 * database and outputs. Each failing row of the RunFrame table breaks one step, in the order
 * target confirmation, check before the pool, opening, stages, and the flags set by the callbacks
 * and the fakes' counters show how far the run got. The other two tests cover the ends of a
 * command: turning arguments into options or an early status, and turning a result into an exit
 * status.
 */
#include "fixturelinks/run_frame.hpp"

#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/map_environment.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/fakes/string_output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;
using platform::error::Error;
using platform::error::Result;

const std::map<std::string, std::string> production = {
    {"IM_ENV", "production"},
    {"IM_DB_DSN", "frame:Frm-pw@tcp(127.0.0.1:3307)/im"}};

TEST(RunFrame, EachStepInItsOrderAndTheFirstFailureEndsTheRun) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool beforeOpenFails;
    bool openFails;
    // What the stages callback returns; rows that stop earlier hold a 0 that is not used.
    Result<int> stages;
    // The run's error, or its status when err is empty.
    std::string err;
    // Compared only when err is empty; the failing rows leave it at 0.
    int status;
    // How far it got.
    bool beforeOpenCalled, opened, stagesCalled;
  } cases[] = {
      {"not production",
       {{"IM_ENV", "staging"}, {"IM_DB_DSN", production.at("IM_DB_DSN")}},
       false,
       false,
       0,
       "this scoped tool requires IM_ENV=production",
       0,
       false,
       false,
       false},
      {"another target",
       {{"IM_ENV", "production"},
        {"IM_DB_DSN", "frame:Frm-pw@tcp(localhost:3307)/im"}},
       false,
       false,
       0,
       "database target confirmation failed",
       0,
       false,
       false,
       false},
      {"check before the pool fails", production, true, false, 0,
       "backup directory refused", 0, true, false, false},
      {"pool cannot open", production, false, true, 0, "cannot open database",
       0, true, true, false},
      {"stages fail", production, false, false, Error("stage failed"),
       "stage failed", 0, true, true, true},
      {"stages end with their status", production, false, false, 3, "", 3, true,
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fakes::MapEnvironment env(c.env);
    // The test never moves this clock, so the remaining time can be compared exactly inside the
    // stages.
    fakes::ManualClock clock;
    fakes::ScriptedDatabase database;
    fakes::ScriptedConnector connector(database);
    // This text must not come through: RunFrame answers "cannot open database" whatever the
    // connector said.
    if (c.openFails) connector.openError = Error("refused by the server");
    fakes::StringOutput out, err;
    const platform::fs::Root root("/");
    const World w{.env = env,
                  .clock = clock,
                  .connector = connector,
                  .root = root,
                  .out = out,
                  .err = err,
                  .runLimit = 90s};
    bool beforeOpenCalled = false;
    bool stagesCalled = false;
    auto r = RunFrame(
        w, "im",
        [&]() -> Result<void> {
          beforeOpenCalled = true;
          if (c.beforeOpenFails) return Error("backup directory refused");
          return platform::error::Ok();
        },
        [&](platform::clock::Context& ctx,
            platform::mysql::Database& db) -> Result<int> {
          stagesCalled = true;
          // The run limit counts from the opened pool, which is the
          // connector's.
          EXPECT_EQ(ctx.remaining(), 90s);
          // Counted by its text further down, which shows that the pool handed to the stages leads
          // to the connector's database.
          EXPECT_TRUE(db.query(ctx, "SELECT 1", {}).ok());
          return c.stages;
        },
        [](int) { return Error("interrupted"); });
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), c.status);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.err);
      // No step's error shows the login.
      EXPECT_EQ(r.error().message().find("Frm-pw"), std::string::npos);
    }
    EXPECT_EQ(beforeOpenCalled, c.beforeOpenCalled);
    // A failed attempt is recorded too, so the row whose pool cannot open expects 1 here and yet
    // no close below.
    EXPECT_EQ(connector.opened.size(), c.opened ? 1u : 0u);
    if (!connector.opened.empty()) {
      EXPECT_EQ(connector.opened[0].dbname, "im");
      EXPECT_EQ(connector.opened[0].addr, "127.0.0.1:3307");
    }
    EXPECT_EQ(stagesCalled, c.stagesCalled);
    EXPECT_EQ(database.count("SELECT 1"), c.stagesCalled ? 1u : 0u);
    // The pool is closed whenever it was opened.
    EXPECT_EQ(database.closed, c.opened && !c.openFails);
  }
}

TEST(ExitStatus, TheRunsOwnOrOneAfterItsErrorLine) {
  fakes::StringOutput err;
  EXPECT_EQ(ExitStatus(Result<int>(4), err), 4);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(ExitStatus(Result<int>(Error("cannot open database")), err), 1);
  EXPECT_EQ(err.text(), "cannot open database\n");
  // A failing standard error still gives the status.
  fakes::StringOutput broken;
  broken.failWith(EPIPE);
  EXPECT_EQ(ExitStatus(Result<int>(Error("x")), broken), 1);
}

TEST(ParseOptions, OptionsAfterTheProgramNameOrTheParsersStatus) {
  struct Options {
    bool apply = false;
  };
  const auto bind = [](platform::flags::FlagSet& set, Options& o) {
    set.boolFlag("apply", &o.apply, "apply");
  };
  const struct {
    std::vector<std::string> args;
    bool apply;
    // Nothing means go on with the options; an unknown flag gives 2 and a help request 0, and the
    // command should then end with that status.
    std::optional<int> exitStatus;
    const char* errStart;
  } cases[] = {
      {{}, false, std::nullopt, ""},
      {{"prog"}, false, std::nullopt, ""},
      {{"prog", "--apply"}, true, std::nullopt, ""},
      {{"prog", "--bogus"}, false, 2, "flag provided but not defined"},
      {{"prog", "--help"}, false, 0, "Usage of prog:"},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, so the row without arguments gets a name of its own.
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
    fakes::StringOutput err;
    auto p =
        ParseOptions<Options>(c.args, "fallback", err, std::function(bind));
    EXPECT_EQ(p.opts.apply, c.apply);
    EXPECT_EQ(p.exitStatus, c.exitStatus);
    // rfind from position 0 can match only at the start, so this is a prefix test; an empty
    // errStart matches whatever was written.
    EXPECT_EQ(err.text().rfind(c.errStart, 0), 0u) << err.text();
  }
}

}  // namespace
}  // namespace fixturelinks
