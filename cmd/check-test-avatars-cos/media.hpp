#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/http/client.hpp"

#include <vector>

namespace check {

// Each prepared avatar with its digests, compared with what its legacy URL
// serves today (an anonymous GET, bounded, following no redirect). Other
// bytes there block; a legacy URL that cannot be reached is only noted, as
// the old host may be gone already.
std::vector<mediaFacts> compareWithLegacy(
    platform::clock::Context& ctx, platform::http::Client& anonymous,
    const std::vector<fixturelinks::Asset>& assets, findings& f);

}  // namespace check
