#pragma once

#include "tests/support/process.hpp"

#include <map>
#include <string>
#include <vector>

namespace support {

// Runs the real command binary with exactly env as its environment and args
// after the program name (argv[0] is the binary's path unless program is set).
ProcessResult RunMigrate(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra = {});

// The same for the restore command.
ProcessResult RunRestore(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra = {});

// The same for the check command.
ProcessResult RunCheck(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const ProcessOptions& extra = {});

// The same for the publisher.
ProcessResult RunPublish(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& extra = {});

// The path of the built command and of the restore, check and publish
// commands.
std::string CommandPath();
std::string RestorePath();
std::string CheckPath();
std::string PublishPath();

}  // namespace support
