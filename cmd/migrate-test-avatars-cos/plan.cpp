/*
 * Pairs each fixture row read from the database with the asset for its avatar file, and returns
 * the old and new link of every row. Rows arrive one at a time in a callback, and an error
 * returned there ends the reading. The result is all or nothing: after an error or a wrong row
 * count the caller gets no partial plan.
 */
#include "cmd/migrate-test-avatars-cos/plan.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"
#include "fixturelinks/link_state.hpp"
#include "fixturelinks/rows.hpp"

#include <map>
#include <utility>

namespace migrate {

using platform::error::Error;
using platform::error::Result;

Result<std::vector<replacement>> planRows(
    platform::clock::Context& ctx, platform::mysql::Querier& db,
    const std::vector<fixturelinks::Asset>& assets) {
  const std::map<std::string, std::string> fileByPublicID =
      fixturelinks::AvatarFileByPublicID();
  // Holds pointers into assets, which must outlive the reading. If two assets share a File,
  // emplace keeps the first.
  std::map<std::string, const fixturelinks::Asset*> assetByFile;
  for (const fixturelinks::Asset& a : assets) assetByFile.emplace(a.File, &a);

  std::vector<replacement> plan;
  auto read = fixturelinks::ReadFixtureRows(
      ctx, db, [&](fixturelinks::FixtureRow row) -> Result<void> {
        replacement r;
        r.ID = row.ID;
        // Moved out of row, so the lookups below must use r.
        r.PublicID = std::move(row.PublicID);
        r.OldURL = std::move(row.AvatarURL);

        auto file = fileByPublicID.find(r.PublicID);
        if (file == fileByPublicID.end()) {
          return Error("fixture identity differs from expected batch");
        }
        auto a = assetByFile.find(file->second);
        if (a == assetByFile.end()) {
          return Error("fixture identity differs from expected batch");
        }
        r.NewURL = a->second->Image.URL;

        // Anything but the fixture's own legacy link or the object URL is an
        // avatar someone chose, and the command never overwrites that.
        const fixturelinks::FixtureLink link{
            fixturelinks::LegacyURL(a->second->File), r.NewURL};
        if (link.stateOf(r.OldURL) == fixturelinks::LinkState::Other) {
          return Error("profile " + std::to_string(r.ID) +
                       " has an edited avatar; refusing to overwrite it");
        }
        plan.push_back(std::move(r));
        return platform::error::Ok();
      });
  // Tested before the count, so a read that breaks after 3 rows reports its own error and not
  // "found 3".
  if (!read.ok()) return read.error();

  if (plan.size() != fixturelinks::FixtureProfileCount) {
    return Error("expected 100 fixture profiles; found " +
                 std::to_string(plan.size()));
  }
  return plan;
}

}  // namespace migrate
