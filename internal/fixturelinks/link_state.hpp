#pragma once

#include <string>
#include <string_view>

namespace fixturelinks {

// Where a fixture profile's avatar link stands in the move of its avatar.
enum class LinkState {
  Legacy,  // the link the fixture had before the move
  New,     // the object URL the migration points it at
  Other,   // anything else: an avatar someone chose, which is never overwritten
};

// The two links a fixture profile may rightly hold: its legacy link, from the
// fixture definition, and the new object URL of its avatar.
struct FixtureLink {
  std::string LegacyURL;
  std::string NewURL;

  // The state of avatarURL against this link, compared byte for byte: a
  // trailing "/" or space, another letter case or another host is Other. A
  // URL that is both links at once is Legacy.
  LinkState stateOf(std::string_view avatarURL) const;
};

}  // namespace fixturelinks
