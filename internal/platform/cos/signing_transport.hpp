#pragma once

#include "platform/http/transport.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace platform::cos {

// Signs every request it passes on with the COS request signature, then
// sends it through the inner transport. Signed: Host (set here from the URL
// unless the request carries one, so that what is signed is what is sent),
// Content-Type, Content-Length, Content-MD5, Cache-Control, every x-cos-*
// header and every query parameter. No temporary token.
class SigningTransport final : public http::Transport {
 public:
  // Wall-clock Unix seconds, the time base of a signature's window.
  using UnixClock = std::function<std::int64_t()>;

  // A signature is valid from a minute before the request (for a server
  // clock slightly behind ours) for 15 minutes.
  static constexpr std::int64_t ClockAllowance = 60;
  static constexpr std::int64_t Lifetime = 900;

  SigningTransport(http::Transport& inner, std::string secretId,
                   std::string secretKey);
  SigningTransport(http::Transport& inner, std::string secretId,
                   std::string secretKey, UnixClock unixNow);
  SigningTransport(const SigningTransport&) = delete;
  SigningTransport& operator=(const SigningTransport&) = delete;

  // A URL that cannot be split, or a signed header given twice, fails
  // before anything is sent; the error names no part of the request.
  error::Result<http::Response> send(clock::Context& ctx,
                                     const http::Request& req,
                                     const http::Limits& limits) override;

 private:
  http::Transport& inner_;
  std::string secretId_;
  std::string secretKey_;
  UnixClock unixNow_;
};

// The current wall-clock time in Unix seconds.
std::int64_t SystemUnixNow();

}  // namespace platform::cos
