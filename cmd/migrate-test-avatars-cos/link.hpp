#pragma once

#include "cmd/migrate-test-avatars-cos/run.hpp"
#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "platform/error/error.hpp"

namespace migrate {

// The locked, checked switch of every link, the check after the commit,
// result.json and the result report.
platform::Result<void> linkTransaction(runState& s, world& w);

}  // namespace migrate
