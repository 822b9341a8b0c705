#pragma once

// The backup directory and its before.json are read by the shared code, which
// the check command reads them with too; these are the restore's own names,
// with the restore's ending (LinksUnchanged) on every error.

#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace restore {

using recordedLink = fixturelinks::RecordedLink;

inline constexpr size_t maxBeforeRecordBytes =
    fixturelinks::MaxBeforeRecordBytes;

inline platform::error::Result<std::vector<recordedLink>> parseBeforeRecord(
    std::string_view text) {
  return fixturelinks::ParseBeforeRecord(text);
}

inline platform::error::Result<std::vector<recordedLink>> readBeforeRecord(
    const platform::fs::Fd& dir, const std::string& path) {
  return fixturelinks::ReadBeforeRecord(dir, path,
                                        fixturelinks::LinksUnchanged);
}

inline platform::error::Result<platform::fs::Fd> openBackupDir(
    const platform::fs::Root& root, const std::string& dir) {
  return fixturelinks::OpenEarlierBackupDir(root, dir,
                                            fixturelinks::LinksUnchanged);
}

}  // namespace restore
