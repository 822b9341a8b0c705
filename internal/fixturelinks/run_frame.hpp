#pragma once

#include "fixturelinks/world.hpp"

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/flags/flags.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mysql.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fixturelinks {

// What a command does inside the frame: the run context and the pool, and
// the exit status of a run that got to its end.
using Stages = std::function<platform::error::Result<int>(
    platform::clock::Context& ctx, platform::mysql::Database& db)>;

// The frame of one run, the same for every command: the target confirmed
// (ConfirmTarget's errors), then beforeOpen when given (the checks that need
// no database), the pool opened ("cannot open database"), the run context
// made and cancelled by every signal from then on, stages run, the context
// cancelled and the pool closed. A failure of the stages after an interrupt
// outside every hold is replaced by interrupted(sig): the error of the
// operation the signal cut short is not the story.
platform::error::Result<int> RunFrame(
    const World& w, const std::string& confirmDatabase,
    const std::function<platform::error::Result<void>()>& beforeOpen,
    const Stages& stages,
    const std::function<platform::error::Error(int sig)>& interrupted);

// Reads args (program name first; fallbackProgram when there is none) with
// the flags that define declares. Returns the exit status the parser asked
// for (a help request, a complaint written on err), or nothing to go on.
std::optional<int> ParseOptions(
    const std::vector<std::string>& args, const std::string& fallbackProgram,
    platform::io::Output& err,
    const std::function<void(platform::flags::FlagSet&)>& define);

// The flags that name the target, worded alike in every command that takes
// them: --confirm-database, and --confirm-bucket with --media-dir.
void BindConfirmDatabase(platform::flags::FlagSet& set,
                         std::string& confirmDatabase);
void BindBucketAndMedia(platform::flags::FlagSet& set,
                        std::string& confirmBucket, std::string& mediaDir);

// A command's options as its arguments gave them, or the exit status the
// parser asked for instead.
template <typename Options>
struct Parsed {
  Options opts;
  std::optional<int> exitStatus;
};

// ParseOptions for a command whose options are an Options: bind declares
// each flag with its place in the options it is given.
template <typename Options>
Parsed<Options> ParseOptions(
    const std::vector<std::string>& args, const std::string& fallbackProgram,
    platform::io::Output& err,
    const std::function<void(platform::flags::FlagSet&, Options&)>& bind) {
  Parsed<Options> p;
  p.exitStatus =
      ParseOptions(args, fallbackProgram, err,
                   [&](platform::flags::FlagSet& set) { bind(set, p.opts); });
  return p;
}

// The exit status of a run: its own, or 1 after its error line on err.
int ExitStatus(const platform::error::Result<int>& r,
               platform::io::Output& err);

// The body of every main: the process made safe (PrepareForRun), the
// database library, environment, clock, connector, root "/" and standard
// output and error made real as a World, its run limit left at the world's
// own, and run called with the process arguments. A stray exception ends the
// run with "internal error" and status 1.
int Main(int argc, char** argv,
         const std::function<int(const std::vector<std::string>& args,
                                 World& w)>& run);

}  // namespace fixturelinks
