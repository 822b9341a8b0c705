#pragma once

#include "cmd/migrate-test-avatars-cos/assets.hpp"
#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"

namespace platform::http {
class Client;
}
namespace platform::cos {
class Client;
}

namespace migrate {

// Creates or confirms one asset's image and thumbnail in the bucket, proves
// both public URLs serve exactly the prepared bytes, and sets the asset's four
// flags for what this call did.
platform::Result<void> upload(platform::Context& ctx,
                              platform::cos::Client& storage,
                              platform::http::Client& publicClient, asset& a);

}  // namespace migrate
