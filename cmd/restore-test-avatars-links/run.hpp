#pragma once

#include "fixturelinks/world.hpp"

#include <string>
#include <vector>

namespace restore {

// One whole run: args are the process arguments, program name first. Writes
// the error line on w.err when the run fails. Returns the exit status: 0
// after success or a help request, 1 after an error, 2 after an option
// complaint.
int run(const std::vector<std::string>& args, fixturelinks::World& w);

}  // namespace restore
