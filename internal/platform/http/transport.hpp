#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "PUT"
  std::string url;     // absolute https URL, already escaped for the wire
  Headers headers;
  std::string body;
};

struct Response {
  int status = 0;
  Headers headers;
  // At most the limit given to send(); see truncated.
  std::string body;
  // True when the transfer was stopped because the body reached the limit.
  bool truncated = false;
  // True when the status and headers arrived but the body could not be read
  // to its end (the connection dropped or the time limit passed while it
  // came in); body holds what did arrive.
  bool bodyFailed = false;
  // First value of the named header (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct Limits {
  // Whole-request time limit; the context's remaining time bounds it too.
  std::chrono::milliseconds timeout{45000};
  // Most body bytes read from a 2xx answer; the transfer stops there.
  size_t maxBody = 0;
  // Most body bytes read from any other answer (an error document is small,
  // and a caller that reads a few bytes of an object still wants it whole).
  size_t maxErrorBody = 64 * 1024;
};

// Sends one request and returns the final answer. A redirect is an answer
// like any other: it is never followed. Failures (connection, name lookup,
// TLS, time limit, deadline) are errors whose text names no URL, header or
// credential. Once the final answer's headers are complete, a failure while
// its body comes in returns the answer with bodyFailed instead, so that the
// caller still learns the status; the context's end stays an error.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual error::Result<Response> send(clock::Context& ctx, const Request& req,
                                       const Limits& limits) = 0;
};

}  // namespace platform::http
