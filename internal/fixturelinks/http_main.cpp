/*
 * Wraps run in the callback that Main expects and adds an HTTP transport to its arguments.
 */
#include "fixturelinks/http_main.hpp"

#include "fixturelinks/run_frame.hpp"

#include "platform/http/curl_transport.hpp"

namespace fixturelinks {

int MainWithHttp(
    int argc, char** argv,
    const std::function<int(const std::vector<std::string>& args, World& w,
                            platform::http::Transport& http)>& run) {
  return Main(argc, argv,
              [&run](const std::vector<std::string>& args, World& w) {
                // Declared before the transport, so it is destroyed after it, once run has
                // returned.
                platform::http::CurlGlobal curlLibrary;
                platform::http::CurlTransport http;
                return run(args, w, http);
              });
}

}  // namespace fixturelinks
