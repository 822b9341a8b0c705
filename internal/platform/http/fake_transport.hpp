#pragma once

#include "platform/http/transport.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace platform::http {

// A transport for tests: records every request with its limits and answers
// with the reply function (by default an empty 200).
class FakeTransport final : public Transport {
 public:
  using Reply = std::function<Result<Response>(const Request&)>;

  FakeTransport() = default;
  explicit FakeTransport(Reply reply) : reply_(std::move(reply)) {}
  void reply(Reply r) { reply_ = std::move(r); }

  Result<Response> send(Context&, const Request& req,
                        const Limits& limits) override {
    requests.push_back(req);
    limitsSeen.push_back(limits);
    if (!reply_) {
      Response ok;
      ok.status = 200;
      return ok;
    }
    return reply_(req);
  }

  std::vector<Request> requests;
  std::vector<Limits> limitsSeen;

 private:
  Reply reply_;
};

// A canned answer.
inline Response MakeResponse(int status, std::string body = "",
                             Headers headers = {}) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace platform::http
