/*
 * Starts the command binaries under test as child processes and returns what RunProcess reports.
 * The Run functions differ only in the path they pick; runCommand builds the argument vector and
 * the options for them. No state is kept between calls, so each run depends only on its arguments
 * and the binary.
 */
#include "tests/testbed/commands.hpp"

namespace support {
namespace {

ProcessResult runCommand(const std::string& path,
                         const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra) {
  // The path comes first because it serves as argv[0]: args {"a", "b"} give {path, "a", "b"}.
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // A copy, since extra is const. An env set in extra is overwritten, so the env parameter
  // decides; the other options pass through.
  ProcessOptions opts = extra;
  opts.env = env;
  return RunProcess(argv, opts);
}

}  // namespace

std::string CommandPath() { return MIGRATE_BINARY; }
std::string RestorePath() { return RESTORE_BINARY; }
std::string CheckPath() { return CHECK_BINARY; }
std::string PublishPath() { return PUBLISH_BINARY; }

ProcessResult RunRestore(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra) {
  return runCommand(RestorePath(), args, env, extra);
}

ProcessResult RunCheck(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const ProcessOptions& extra) {
  return runCommand(CheckPath(), args, env, extra);
}

ProcessResult RunMigrate(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra) {
  return runCommand(CommandPath(), args, env, extra);
}

ProcessResult RunPublish(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra) {
  return runCommand(PublishPath(), args, env, extra);
}

}  // namespace support
