#pragma once

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace restore {

// One link of the migration's plan, as the restore trusts it: the id and
// public id from before.json, the new URL the migration wrote, and the legacy
// URL computed from the fixture definition (never taken from the file).
struct recordedLink {
  int64_t ID = 0;
  std::string PublicID;
  std::string LegacyURL;
  std::string NewURL;
};

// Largest before.json accepted; the migration writes about 30 KB.
inline constexpr size_t maxBeforeRecordBytes = 1 << 20;

// Checks the text of a before.json as the migration writes it: an object with
// "batch" (the fixture batch), "bucket", "objects" and exactly 100
// "replacements" in ascending id, each with exactly "id", "publicId",
// "oldUrl" (the fixture's legacy URL for that public id) and "newUrl" (an
// https URL). The error's text is the reason alone, without the file's name.
platform::Result<std::vector<recordedLink>> parseBeforeRecord(
    std::string_view text);

// The backup directory's before.json, read through the directory's own
// descriptor without following a symbolic link: a regular file of at most
// maxBeforeRecordBytes, then parseBeforeRecord. path is the file's name as
// messages give it. Errors end in "; database links unchanged".
platform::Result<std::vector<recordedLink>> readBeforeRecord(
    const platform::fs::Fd& dir, const std::string& path);

}  // namespace restore
