#pragma once

#include "fixturelinks/link_state.hpp"

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixturelinks {

// One link of the migration's plan, as its readers trust it: the id and
// public id from before.json, the new URL the migration wrote, and the legacy
// URL computed from the fixture definition (never taken from the file).
struct RecordedLink : FixtureLink {
  int64_t ID = 0;
  std::string PublicID;
  // Found already at NewURL by a run that came after the links were
  // switched (its oldUrl is its newUrl); only ParseEarlierRecord gives it.
  bool AlreadyNew = false;
};

// A before.json of any run, one that found links already switched included.
struct EarlierRecord {
  std::string Bucket;
  std::vector<RecordedLink> Links;
};

// Largest before.json accepted; the migration writes about 30 KB.
inline constexpr size_t MaxBeforeRecordBytes = 1 << 20;

// The backup directory of an earlier run, checked against the naming rule
// and then opened once through OpenBackupDir's walk, so that every record is
// read through this descriptor and a directory swapped after the check is
// not the one read. Errors: "backup directory must be an existing scoped
// /www/backup/sorane-cos-avatars-* directory"; then, each followed by
// unchanged, "backup directory D is not a directory (a symbolic link is
// refused)" and OpenBackupDir's own lines ("backup directory D must be given
// without \"..\" elements", "open D: reason").
platform::error::Result<platform::common::Fd> OpenEarlierBackupDir(
    const platform::fs::Root& root, const std::string& dir,
    std::string_view unchanged);

// Checks the text of a before.json as the migration writes it: an object with
// "batch" (the fixture batch), "bucket", "objects" and exactly 100
// "replacements" in ascending id, each with exactly "id", "publicId",
// "oldUrl" (the fixture's legacy URL for that public id) and "newUrl" (an
// https URL). The error's text is the reason alone, without the file's name.
platform::error::Result<std::vector<RecordedLink>> ParseBeforeRecord(
    std::string_view text);

// ParseBeforeRecord's rules, except that a link's oldUrl may also be its
// newUrl (AlreadyNew): the record of a run that found links switched.
platform::error::Result<EarlierRecord> ParseEarlierRecord(
    std::string_view text);

// A record of a backup directory, open on file: a regular file of at most
// MaxBeforeRecordBytes (before.json, the largest, bounds them all), checked
// on that descriptor. path is the file's name
// as messages give it: "P is not a regular file", "P is larger than N
// bytes", "read P: reason".
platform::error::Result<std::string> ReadRecordFile(
    const platform::common::Fd& file, const std::string& path);

// The backup directory's before.json, read through the directory's own
// descriptor without following a symbolic link: a regular file of at most
// MaxBeforeRecordBytes, then ParseBeforeRecord. path is the file's name as
// messages give it ("P is not a regular file", "P is larger than N bytes",
// "open P: reason", "read P: reason", "P: reason"); each is followed by
// unchanged.
platform::error::Result<std::vector<RecordedLink>> ReadBeforeRecord(
    const platform::common::Fd& dir, const std::string& path,
    std::string_view unchanged);

}  // namespace fixturelinks
