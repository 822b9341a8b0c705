#pragma once

#include "fixturelinks/world.hpp"

#include "platform/http/transport.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace publish {

// One whole run: args are the process arguments, program name first; http
// reaches the object store and its public host, but whatever transport is
// handed in here, every request goes through one that lets only the batch's
// reads and public-read grants out. w.out takes the JSON report, w.err the
// lines for a person; wallClock gives the time of each grant for
// published.json.
// Returns the exit status: 0 when every private, byte-exact object of the
// batch is public and verified (or would be published, in a dry run), or
// there was none, and after a help request; 1 when any object blocks, or the
// run failed or was interrupted; 2 after an option complaint.
int run(
    const std::vector<std::string>& args, fixturelinks::World& w,
    platform::http::Transport& http,
    const std::function<std::chrono::system_clock::time_point()>& wallClock);

// run with the system's wall clock.
int run(const std::vector<std::string>& args, fixturelinks::World& w,
        platform::http::Transport& http);

}  // namespace publish
