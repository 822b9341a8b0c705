#pragma once

#include "platform/http/transport.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// A transport that records every request with its limits and answers with
// the reply function (by default an empty 200).
class FakeTransport final : public platform::http::Transport {
 public:
  using Request = platform::http::Request;
  using Response = platform::http::Response;
  using Limits = platform::http::Limits;
  using Reply =
      std::function<platform::error::Result<Response>(const Request&)>;

  FakeTransport() = default;
  explicit FakeTransport(Reply reply) : reply_(std::move(reply)) {}
  // Takes effect from the next send; what has been recorded stays.
  void reply(Reply r) { reply_ = std::move(r); }

  platform::error::Result<Response> send(platform::clock::Context&,
                                         const Request& req,
                                         const Limits& limits) override {
    // Recorded before the reply runs, so a request that is answered with an error is still seen,
    // and the reply function can already count its own request.
    requests.push_back(req);
    limitsSeen.push_back(limits);
    // Calling an empty std::function would throw, so the default answer is made here.
    if (!reply_) {
      Response ok;
      ok.status = 200;
      return ok;
    }
    return reply_(req);
  }

  // Grows together with limitsSeen: entries at the same index belong to the same send.
  std::vector<Request> requests;
  std::vector<Limits> limitsSeen;

 private:
  Reply reply_;
};

// The address of the bucket that the object-store rows answer for: a
// Tencent COS bucket host, as its settings name it.
inline constexpr const char* BucketURL =
    "https://sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com";

// An avatar image's bytes as the store keeps and serves them: a PNG
// signature and enough after it that a short read shows.
inline const std::string ImageBytes = std::string("\x89PNG\r\n\x1a\n", 8) +
                                      "image bytes " + std::string(300, 'p');

// A host that never answers in time.
inline platform::error::Result<platform::http::Response> Silence() {
  return platform::error::Error("connection timed out");
}

// A canned answer.
inline platform::http::Response MakeResponse(
    int status, std::string body = "", platform::http::Headers headers = {}) {
  platform::http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// An object store's refusal in its own words: an XML error document with
// the code and the request id, as the service writes one.
inline platform::error::Result<platform::http::Response> ErrorDocument(
    int status, const std::string& code, const std::string& requestId = "r-1") {
  return MakeResponse(status,
                      "<Error><Code>" + code + "</Code><RequestId>" +
                          requestId + "</RequestId></Error>",
                      {{"Content-Type", "application/xml"}});
}

// A 200 that serves body as type.
inline platform::error::Result<platform::http::Response> Served(
    const std::string& body, const std::string& type = "image/png") {
  return MakeResponse(200, body, {{"Content-Type", type}});
}

}  // namespace fakes
