#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/rows.hpp"

#include <vector>

namespace check {

// How many of the fixture rows hold their legacy URL and how many the new
// URL of their asset, and which hold anything else; one line.
linkFacts countLinks(const std::vector<fixturelinks::FixtureRow>& rows,
                     const std::vector<fixturelinks::Asset>& assets,
                     findings& f);

}  // namespace check
