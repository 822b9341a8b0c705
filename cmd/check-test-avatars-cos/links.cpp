/*
 * Sorts the fixture profiles by the URL they hold now: legacy, new or other. Each row's public id
 * leads to its avatar file, and the file to the asset's new URL; the row's URL is then compared
 * with that pair. The totals are noted once for the person watching and returned to the caller.
 */
#include "cmd/check-test-avatars-cos/links.hpp"

#include "fixturelinks/fixture_identity.hpp"
#include "fixturelinks/link_state.hpp"

#include <map>
#include <string>

namespace check {

linkFacts countLinks(const std::vector<fixturelinks::FixtureRow>& rows,
                     const std::vector<fixturelinks::Asset>& assets,
                     findings& f) {
  const std::map<std::string, std::string> files =
      fixturelinks::AvatarFileByPublicID();
  std::map<std::string, std::string> urls;
  for (const fixturelinks::Asset& a : assets) urls.emplace(a.File, a.Image.URL);
  linkFacts l;
  for (const fixturelinks::FixtureRow& row : rows) {
    ++l.users;
    auto file = files.find(row.PublicID);
    // A public id without a file and a file without an asset both end as urls.end(), so such a row
    // counts as Other. That test must come first below, since file->second may be read only when
    // the id was found.
    auto url = file == files.end() ? urls.end() : urls.find(file->second);
    const fixturelinks::LinkState state =
        url == urls.end()
            ? fixturelinks::LinkState::Other
            : fixturelinks::FixtureLink{fixturelinks::LegacyURL(file->second),
                                        url->second}
                  .stateOf(row.AvatarURL);
    switch (state) {
      case fixturelinks::LinkState::Legacy:
        ++l.legacy;
        break;
      case fixturelinks::LinkState::New:
        ++l.fresh;
        break;
      case fixturelinks::LinkState::Other:
        l.other.push_back(row.ID);
        break;
    }
  }
  f.note("links: " + std::to_string(l.users) +
         " fixture profiles: " + std::to_string(l.legacy) +
         " at the legacy URL, " + std::to_string(l.fresh) +
         " at the new URL, " + std::to_string(l.other.size()) + " other");
  return l;
}

}  // namespace check
