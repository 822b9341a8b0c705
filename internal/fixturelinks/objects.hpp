#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"

#include <string>

namespace fixturelinks {

// The answer's status (0 when none came) and the check's verdict.
struct PublicCheck {
  int status = 0;
  platform::error::Result<void> result;
};

// Fetches publicURL anonymously and demands status 200, exactly data, and a
// Content-Type that begins with contentType. Failures: "COS public URL
// request failed", "COS public URL returned HTTP N" and "COS public image
// content differs from generated asset".
PublicCheck PublicObjectCheck(platform::clock::Context& ctx,
                              platform::http::Client& publicClient,
                              const std::string& publicURL,
                              const std::string& data,
                              const std::string& contentType);

// The message for a failed object-storage operation: its label, and the
// service's code and request ID when the service answered ("COS L failed:
// CODE (request ID)"), else "COS L failed (credentials and request headers
// not logged)". No lower text is kept.
platform::error::Error CosFailure(const std::string& label,
                                  const platform::error::Error& err);

}  // namespace fixturelinks
