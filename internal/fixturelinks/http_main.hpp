#pragma once

#include "fixturelinks/world.hpp"

#include "platform/http/transport.hpp"

#include <functional>
#include <string>
#include <vector>

namespace fixturelinks {

// Main for a command that talks HTTP: libcurl set up and its transport made
// after the world, and handed to run beside it. Apart from Main so that a
// command without HTTP links no libcurl.
int MainWithHttp(
    int argc, char** argv,
    const std::function<int(const std::vector<std::string>& args, World& w,
                            platform::http::Transport& http)>& run);

}  // namespace fixturelinks
