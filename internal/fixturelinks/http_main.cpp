/*
 * Adapts a run that needs HTTP to the callback Main takes, building the HTTP parts inside that
 * callback.
 */
#include "fixturelinks/http_main.hpp"

#include "platform/http/curl_transport.hpp"

namespace fixturelinks {

int MainWithHttp(
    int argc, char** argv,
    const std::function<int(const std::vector<std::string>& args,
                            const Process& p, platform::http::Transport& http)>&
        run) {
  return Main(argc, argv,
              [&run](const std::vector<std::string>& args, const Process& p) {
                // Declared before the transport so that it is destroyed after it.
                platform::http::CurlGlobal curlLibrary;
                platform::http::CurlTransport http;
                return run(args, p, http);
              });
}

}  // namespace fixturelinks
