#pragma once

#include "fixturelinks/run_frame.hpp"

#include "platform/http/transport.hpp"

#include <functional>
#include <string>
#include <vector>

namespace fixturelinks {

// Main for a command that talks HTTP: libcurl set up and its transport made
// after the other real parts, and handed to run beside them. Apart from
// Main so that a command without HTTP links no libcurl.
int MainWithHttp(
    int argc, char** argv,
    const std::function<int(const std::vector<std::string>& args,
                            const Process& p, platform::http::Transport& http)>&
        run);

// MainWithHttp for a command whose run takes a World (env, clock, db, http,
// root, out, err, runLimit and signals, in that order), made as Main makes
// one, with the transport.
template <typename World>
int MainWithHttp(int argc, char** argv,
                 int (*run)(const std::vector<std::string>& args, World& w)) {
  return MainWithHttp(argc, argv,
                      [run](const std::vector<std::string>& args,
                            const Process& p, platform::http::Transport& http) {
                        World w{.env = p.env,
                                .clock = p.clock,
                                .db = p.db,
                                .http = http,
                                .root = p.root,
                                .out = p.out,
                                .err = p.err,
                                .signals = p.signals};
                        return run(args, w);
                      });
}

}  // namespace fixturelinks
