#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "fixturelinks/world.hpp"

#include "platform/error/error.hpp"
#include "platform/http/transport.hpp"

namespace migrate {

// With --apply: backup directory, before.json, uploads, uploaded.json, then
// the link transaction.
platform::error::Result<void> applyPhase(runState& s, fixturelinks::World& w,
                                         platform::http::Transport& http);

}  // namespace migrate
