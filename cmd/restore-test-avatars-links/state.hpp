#pragma once

#include "fixturelinks/backup.hpp"

#include "platform/common/fd.hpp"

#include <optional>
#include <string>
#include <vector>

namespace restore {

// The options as the flags give them.
struct options {
  bool apply = false;
  std::string confirmDatabase;
  std::string backupDir;
};

// The record of the apply to undo: its directory as opened once, and its
// before.json.
struct undoRecord {
  std::optional<platform::common::Fd> dir;
  std::vector<fixturelinks::RecordedLink> before;
};

}  // namespace restore
