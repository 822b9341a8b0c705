#pragma once

#include "platform/http/transport.hpp"

namespace platform::http {

// Passes GET requests on to the inner transport and refuses every other
// method before anything is sent ("http: method M refused: this client only
// reads"), so that a client built on it can read and never change anything,
// whatever its callers ask for.
class GetOnlyTransport final : public Transport {
 public:
  explicit GetOnlyTransport(Transport& inner) : inner_(inner) {}
  GetOnlyTransport(const GetOnlyTransport&) = delete;
  GetOnlyTransport& operator=(const GetOnlyTransport&) = delete;

  error::Result<Response> send(clock::Context& ctx, const Request& req,
                               const Limits& limits) override;

 private:
  Transport& inner_;
};

}  // namespace platform::http
