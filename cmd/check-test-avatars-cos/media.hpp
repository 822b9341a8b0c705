#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"
#include "cmd/check-test-avatars-cos/transport.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/http/client.hpp"

#include <vector>

namespace check {

// Each prepared avatar with its digests, compared with what its legacy URL
// serves today (an anonymous GET, bounded, following no redirect): the same
// bytes, another PNG (the local media are not the ones users saw), an
// answer that is no PNG at all (the URL does not serve the image), or no
// answer. A silent legacy host is asked once.
std::vector<mediaFacts> compareWithLegacy(
    platform::clock::Context& ctx, platform::http::Client& anonymous,
    const watchedTransport& gate,
    const std::vector<fixturelinks::Asset>& assets, findings& f);

}  // namespace check
