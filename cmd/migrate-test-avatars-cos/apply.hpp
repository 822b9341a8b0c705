#pragma once

#include "cmd/migrate-test-avatars-cos/state.hpp"

#include <string_view>

namespace migrate {

// True when p names a new directory right below /www/backup whose name
// begins with the scoped prefix. p is judged as typed: its parent after
// lexical cleaning, and its own last element without any cleaning.
bool backupDirAllowed(std::string_view p);

// Makes the clients and uploads every asset in list order, printing a
// verified line after each; an upload error comes back wrapped with the
// asset's file name and kept as the cause.
platform::Result<void> uploadAll(runState& s, world& w);

}  // namespace migrate
