#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/rows.hpp"

#include "platform/fs/fs.hpp"

#include <string>
#include <vector>

namespace check {

// How many of the fixture rows hold their legacy URL and how many the new
// URL of their asset, and which hold anything else (blocks), as does a count
// other than 100 and a mix of both links.
linkFacts countLinks(const std::vector<fixturelinks::FixtureRow>& rows,
                     const std::vector<fixturelinks::Asset>& assets,
                     findings& f);

// The rows compared with the before.json of the backup directory dir
// (opened by the caller; path is the directory as typed): every planned
// change in the database, none, or a mix naming the ids left; whether
// result.json and restored.json exist there and agree with the database.
// assets, when given, must be the media set the record planned.
backupFacts compareWithBackup(const platform::fs::Fd& dir,
                              const std::string& path,
                              const std::vector<fixturelinks::FixtureRow>* rows,
                              const std::vector<fixturelinks::Asset>* assets,
                              findings& f);

}  // namespace check
