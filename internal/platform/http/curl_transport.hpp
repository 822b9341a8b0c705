#pragma once

#include "platform/http/transport.hpp"

#include <memory>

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
//
// One transport keeps its parsed CA store between requests, so that a run of
// a hundred requests parses the CA bundle once. Connections are not reused.
// Requests are sent one at a time.
class CurlTransport final : public Transport {
 public:
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  error::Result<Response> send(clock::Context& ctx, const Request& req,
                               const Limits& limits) override;

 private:
  struct shared;
  std::unique_ptr<shared> shared_;
};

}  // namespace platform::http
