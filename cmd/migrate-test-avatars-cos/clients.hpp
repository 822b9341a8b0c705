#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "platform/error/error.hpp"
#include "platform/http/transport.hpp"
#include "platform/io/output.hpp"

namespace migrate {

// Makes the clients over http and uploads every asset in list order,
// printing a verified line on out after each; an upload error comes back
// wrapped with the asset's file name and kept as the cause.
platform::Result<void> uploadAll(runState& s, platform::http::Transport& http,
                                 platform::Output& out);

}  // namespace migrate
