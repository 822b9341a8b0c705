#pragma once

#include "fixturelinks/world.hpp"

#include "platform/http/transport.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace check {

// The check's own bound, well within a run's ten minutes: each request has
// its own, and a silent host is asked once.
inline constexpr std::chrono::nanoseconds checkRunLimit =
    std::chrono::seconds(120);

// One whole run: args are the process arguments, program name first; http
// reaches the object store and the legacy host, and the command only reads:
// every request goes through a transport that refuses all but GET, whatever
// transport is handed in here. w.out takes the JSON report, w.err the lines
// for a person and the verdict; the run takes at most checkRunLimit, within
// w.runLimit.
// Returns the exit status: 0 for a consistent state (ready to migrate,
// migrated and verified, restored) or a help request, 1 when blocked or when
// the check could not run, 2 after an option complaint.
int run(const std::vector<std::string>& args, fixturelinks::World& w,
        platform::http::Transport& http);

}  // namespace check
