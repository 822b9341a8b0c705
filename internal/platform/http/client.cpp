/*
 * Turns each call into one transport request: get goes through send, which pairs the client's
 * fixed timeout with the caller's maxBody and leaves other limits at their defaults.
 */
#include "platform/http/client.hpp"

#include <utility>

namespace platform::http {

error::Result<Response> Client::send(clock::Context& ctx, Request req,
                                     size_t maxBody) {
  Limits limits;
  limits.timeout = limit_;
  limits.maxBody = maxBody;
  return transport_.send(ctx, req, limits);
}

error::Result<Response> Client::get(clock::Context& ctx, const std::string& url,
                                    size_t maxBody) {
  Request req;
  req.method = "GET";
  req.url = url;
  return send(ctx, std::move(req), maxBody);
}

}  // namespace platform::http
