/*
 * Hands the process's arguments and resources to the migration, adding a real curl transport, and
 * passes back its status.
 */
#include "cmd/migrate-test-avatars-cos/run.hpp"

#include "fixturelinks/run_frame.hpp"

#include "platform/http/curl_transport.hpp"

int main(int argc, char** argv) {
  return fixturelinks::Main(
      argc, argv,
      [](const std::vector<std::string>& args, const fixturelinks::Process& p) {
        // Declared before the transport, so it outlives it.
        platform::http::CurlGlobal curlLibrary;
        platform::http::CurlTransport http;
        migrate::world w{p.env, p.clock, p.db, http, p.root, p.out, p.err};
        // Must be set before run: linkTransaction holds interrupts through it around the COMMIT.
        w.signals = p.signals;
        return migrate::run(args, w);
      });
}
