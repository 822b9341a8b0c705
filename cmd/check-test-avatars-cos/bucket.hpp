#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/cos/client.hpp"
#include "platform/http/client.hpp"

#include <vector>

namespace check {

// The 20 objects of the assets (each image, then its thumbnail): a signed
// lookup and an anonymous GET of the public URL each, and one state:
// absent, public (byte-exact and served publicly), private (byte-exact but
// refused publicly with 403), different (other bytes), or unknown (the
// error). Every state but absent and public blocks.
std::vector<objectFacts> inspectObjects(
    platform::clock::Context& ctx, platform::cos::Client& storage,
    platform::http::Client& anonymous,
    const std::vector<fixturelinks::Asset>& assets, findings& f);

}  // namespace check
