/*
 * Classifies an avatar URL by exact comparison, with Other as the fallback.
 */
#include "fixturelinks/link_state.hpp"

namespace fixturelinks {

LinkState FixtureLink::stateOf(std::string_view avatarURL) const {
  if (avatarURL == LegacyURL) return LinkState::Legacy;
  if (avatarURL == NewURL) return LinkState::New;
  return LinkState::Other;
}

}  // namespace fixturelinks
