#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"
#include "cmd/migrate-test-avatars-cos/world.hpp"

#include "platform/error/error.hpp"

namespace migrate {

// With --apply: backup directory, before.json, uploads, uploaded.json, then
// the link transaction.
platform::error::Result<void> applyPhase(runState& s, world& w);

}  // namespace migrate
