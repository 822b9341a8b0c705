#include "tests/support/support.hpp"

namespace support {

std::string CommandPath() { return MIGRATE_BINARY; }
std::string RestorePath() { return RESTORE_BINARY; }
std::string EmulatorPath() { return COS_EMULATOR_BINARY; }

platform::testing::ProcessResult RunRestore(
    const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env,
    const platform::testing::ProcessOptions& extra) {
  std::vector<std::string> argv{RestorePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::testing::ProcessOptions opts = extra;
  opts.env = env;
  return platform::testing::RunProcess(argv, opts);
}

platform::testing::ProcessResult RunCommand(
    const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env,
    const platform::testing::ProcessOptions& extra) {
  std::vector<std::string> argv{CommandPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::testing::ProcessOptions opts = extra;
  opts.env = env;
  return platform::testing::RunProcess(argv, opts);
}

}  // namespace support
