#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"

#include "fixturelinks/backup.hpp"
#include "fixturelinks/rows.hpp"

#include "platform/fs/fs.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// /www/backup as the apply will use it (a directory, not a link, writable
// by this user, its free space) and every sorane-cos-avatars-* directory in
// it, in the order they were made (their names, a run of digits read as a
// number), each with its records read as strictly
// as the restore reads before.json and compared with the fixture rows
// (null when they were not read). Writes a line for the root and for each
// directory; what the states mean is decide's.
void readRuns(const platform::fs::Root& root, const std::string& bucket,
              const std::vector<fixturelinks::FixtureRow>* rows,
              int64_t nowUnix, facts& s, findings& f);

// A run directory as its records and the run lines name it: the path the
// apply was given, without its trailing slashes.
std::string runDirName(std::string dir);

// The files that the migrations and restores running now hold open (a run
// holds its backup directory open from start to end), by device and inode,
// from root's /proc; nothing when they cannot all be seen (no /proc, one
// that hides other users' processes, a run of another user).
std::optional<std::set<std::pair<uint64_t, uint64_t>>> heldByWriters(
    const platform::fs::Root& root);

// The checks of a result.json and a restored.json against their run's plan
// (the links before.json switches, none AlreadyNew) and bucket; the reason
// alone, "" when the record is sound. A restored link must go from its new
// URL to its legacy URL.
std::string resultProblem(std::string_view text, const std::string& bucket,
                          const std::string& dir, int64_t planned);
std::string restoredProblem(
    std::string_view text, const std::string& dir,
    const std::vector<fixturelinks::RecordedLink>& plan);

}  // namespace check
