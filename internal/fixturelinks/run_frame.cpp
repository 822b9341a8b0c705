#include "fixturelinks/run_frame.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/guards.hpp"

#include "platform/mysql/mariadb.hpp"
#include "platform/process/startup.hpp"

#include <cstdio>
#include <exception>
#include <memory>

namespace fixturelinks {

using platform::error::Error;
using platform::error::Result;

Result<int> RunFrame(const World& w, const std::string& confirmDatabase,
                     const std::function<Result<void>()>& beforeOpen,
                     const Stages& stages,
                     const std::function<Error(int sig)>& interrupted) {
  auto dsn = ConfirmTarget(w.env, confirmDatabase);
  if (!dsn.ok()) return dsn.error();
  if (beforeOpen) {
    if (auto ready = beforeOpen(); !ready.ok()) return ready.error();
  }

  auto db = w.connector.open(*dsn);
  if (!db.ok()) return Error("cannot open database");
  std::unique_ptr<platform::mysql::Database> pool = std::move(db).value();

  Result<int> result = 1;
  {
    // Declared after the pool so that it ends first; any transaction a stage
    // opens lives inside the stage and is rolled back before either.
    platform::clock::Context ctx(w.clock, w.runLimit);
    // From here an interrupt cancels the context, so that whatever waits on
    // the database or the network fails at once and a transaction rolls
    // back. Only signals before a commit window get to the line below:
    // inside it they wait until the result report is written.
    platform::process::CancelOnSignal interrupts(w.signals, ctx);
    result = stages(ctx, *pool);
    if (!result.ok() && w.signals != nullptr) {
      if (int sig = w.signals->interruptedBy(); sig != 0) {
        result = interrupted(sig);
      }
    }
    ctx.cancel();
  }
  pool->close();
  return result;
}

std::optional<int> ParseOptions(
    const std::vector<std::string>& args, const std::string& fallbackProgram,
    platform::io::Output& err,
    const std::function<void(platform::flags::FlagSet&)>& define) {
  // A process started without even a program name is run as if it had one
  // and no options.
  platform::flags::FlagSet set(args.empty() ? fallbackProgram : args[0]);
  define(set);
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  return set.parse(rest, err);
}

int ExitStatus(const Result<int>& r, platform::io::Output& err) {
  if (r.ok()) return r.value();
  // Nothing more can be done when standard error itself fails.
  (void)err.write(r.error().message() + "\n");
  return 1;
}

int Main(int argc, char** argv,
         const std::function<int(const std::vector<std::string>& args,
                                 World& w)>& run) {
  auto signals = platform::process::PrepareForRun();
  if (!signals.ok()) {
    std::fprintf(stderr, "%s\n", signals.error().message().c_str());
    return 1;
  }
  try {
    platform::mysql::LibraryGuard mysqlLibrary;
    platform::env::ProcessEnvironment env;
    platform::clock::SteadyClock clock;
    platform::mysql::MariaDbConnector connector;
    platform::fs::Root root("/");
    platform::io::FdOutput out(1, "/dev/stdout");
    platform::io::FdOutput err(2, "/dev/stderr");
    World w{.env = env,
            .clock = clock,
            .connector = connector,
            .root = root,
            .out = out,
            .err = err,
            .signals = signals->get()};
    return run(std::vector<std::string>(argv, argv + argc), w);
  } catch (const std::exception&) {
    // The exception's text may hold anything; the operator gets a fixed line.
    std::fputs("internal error\n", stderr);
    return 1;
  }
}

void BindConfirmDatabase(platform::flags::FlagSet& set,
                         std::string& confirmDatabase) {
  set.stringFlag(OptConfirmDatabase, &confirmDatabase,
                 "exact production database name");
}

void BindBucketAndMedia(platform::flags::FlagSet& set,
                        std::string& confirmBucket, std::string& mediaDir) {
  set.stringFlag(OptConfirmBucket, &confirmBucket,
                 "exact configured COS bucket");
  set.stringFlag(OptMediaDir, &mediaDir,
                 "absolute directory containing the ten original fixture PNGs");
}

}  // namespace fixturelinks
