#pragma once

#include "platform/http/transport.hpp"

namespace platform::http {

// Process-wide libcurl setup, once in main.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// The default transport over libcurl: HTTPS only, peer and host verified
// against the system's CA bundle, redirects never followed, the body read at
// most to the limit.
class CurlTransport final : public Transport {
 public:
  Result<Response> send(Context& ctx, const Request& req,
                        const Limits& limits) override;
};

}  // namespace platform::http
