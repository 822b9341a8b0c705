#pragma once

#include "fixturelinks/run_lock.hpp"

#include "platform/common/fd.hpp"

#include <optional>
#include <string>

namespace publish {

// The options as the flags give them.
struct options {
  bool apply = false;
  std::string confirmDatabase;
  std::string confirmBucket;
  std::string mediaDir;
  std::string backupDir;
};

// What an apply holds from before its first write to its end.
struct applyHold {
  std::optional<fixturelinks::RunLock> lock;
  std::optional<platform::common::Fd> dir;
  std::string recordPath;  // the record this run will write, if it grants
};

}  // namespace publish
