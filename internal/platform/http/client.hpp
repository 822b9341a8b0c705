#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/http/transport.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace platform::http {

// A transport with a fixed whole-request time limit. Redirects are handed
// back as the final answer, because no transport of ours follows them.
class Client {
 public:
  Client(Transport& transport, std::chrono::milliseconds limit)
      : transport_(transport), limit_(limit) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // maxBody bounds the body of a 2xx answer; see Limits.
  error::Result<Response> send(clock::Context& ctx, Request req,
                               size_t maxBody);
  // A GET with no headers of its own.
  error::Result<Response> get(clock::Context& ctx, const std::string& url,
                              size_t maxBody);

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  Transport& transport_;
  std::chrono::milliseconds limit_;
};

}  // namespace platform::http
