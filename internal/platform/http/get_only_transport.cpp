#include "platform/http/get_only_transport.hpp"

namespace platform::http {

error::Result<Response> GetOnlyTransport::send(clock::Context& ctx,
                                               const Request& req,
                                               const Limits& limits) {
  // Compared byte for byte: "get" or "GET " is not a read to the server
  // either.
  if (req.method != "GET") {
    return error::Error("http: method \"" + error::Printable(req.method, 16) +
                        "\" refused: this client only reads");
  }
  return inner_.send(ctx, req, limits);
}

}  // namespace platform::http
