/*
 * Starts a program under test as a child process: each runner puts its binary's path, fixed at
 * build time by a macro, before the arguments and hands over to RunProcess.
 */
#include "tests/support/support.hpp"

namespace support {

std::string CommandPath() { return MIGRATE_BINARY; }
std::string RestorePath() { return RESTORE_BINARY; }
std::string EmulatorPath() { return COS_EMULATOR_BINARY; }

support::ProcessResult RunRestore(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env,
                                  const support::ProcessOptions& extra) {
  std::vector<std::string> argv{RestorePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Copied so that extra's other settings stay; its env is replaced by the env argument even when
  // that is empty.
  support::ProcessOptions opts = extra;
  opts.env = env;
  return support::RunProcess(argv, opts);
}

support::ProcessResult RunCommand(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env,
                                  const support::ProcessOptions& extra) {
  std::vector<std::string> argv{CommandPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::ProcessOptions opts = extra;
  opts.env = env;
  return support::RunProcess(argv, opts);
}

}  // namespace support
