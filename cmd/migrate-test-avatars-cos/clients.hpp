#pragma once

#include "cmd/migrate-test-avatars-cos/run.hpp"
#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "platform/error/error.hpp"

namespace migrate {

// Makes the clients and uploads every asset in list order, printing a
// verified line after each; an upload error comes back wrapped with the
// asset's file name and kept as the cause.
platform::Result<void> uploadAll(runState& s, world& w);

}  // namespace migrate
