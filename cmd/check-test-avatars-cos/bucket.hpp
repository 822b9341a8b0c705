#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"
#include "cmd/check-test-avatars-cos/transport.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/cos/client.hpp"
#include "platform/http/client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace check {

// The 20 objects of the assets (each image, then its thumbnail): a signed
// lookup and an anonymous GET of the public URL each, one line each and a
// summary line. What they mean for the apply is decide's.
std::vector<objectFacts> inspectObjects(
    platform::clock::Context& ctx, platform::cos::Client& storage,
    const std::string& bucketUrl, platform::http::Client& anonymous,
    const watchedTransport& gate,
    const std::vector<fixturelinks::Asset>& assets, findings& f);

// This host's clock less the object store's, from the Date header of its
// answers; nothing when none came.
std::optional<int64_t> clockSkew(const watchedTransport& gate,
                                 const std::string& bucketUrl, findings& f);

}  // namespace check
