/*
 * Turns an argument list and an environment into a run of one of three programs, whose paths are
 * compiled in through macros; the runners differ only in the path they put first in argv.
 */
#include "tests/testbed/commands.hpp"

namespace support {

std::string CommandPath() { return MIGRATE_BINARY; }
std::string RestorePath() { return RESTORE_BINARY; }
std::string CheckPath() { return CHECK_BINARY; }

ProcessResult RunRestore(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra) {
  std::vector<std::string> argv{RestorePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The env argument is assigned after the copy, so whatever extra.env holds has no effect, while
  // its other options carry over to RunProcess.
  ProcessOptions opts = extra;
  opts.env = env;
  return RunProcess(argv, opts);
}

ProcessResult RunCheck(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const ProcessOptions& extra) {
  std::vector<std::string> argv{CheckPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions opts = extra;
  opts.env = env;
  return RunProcess(argv, opts);
}

ProcessResult RunMigrate(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra) {
  std::vector<std::string> argv{CommandPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions opts = extra;
  opts.env = env;
  return RunProcess(argv, opts);
}

}  // namespace support
