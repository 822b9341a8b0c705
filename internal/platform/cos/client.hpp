#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/url/url.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::cos {

// The URL of the object key in the bucket (virtual-hosted style), exactly
// as Client sends its requests for it; the ACL request appends "?acl".
std::string ObjectUrl(const url::Url& bucketUrl, std::string_view key);

// The few object operations of the COS XML API that we use, on one bucket,
// sent through a client whose transport signs them (SigningTransport).
//
// A non-2xx answer is an error. When its body is a COS error document (root
// element Error), the error carries a ServiceRecord with the document's Code
// and RequestId; a failure without such a document (no answer, time limit,
// deadline, a redirect, an empty or foreign body) carries none. Error texts
// name no key, URL, credential or header.
class Client {
 public:
  // bucketUrl: scheme and host of the bucket (virtual-hosted style); its
  // path is not used.
  Client(http::Client& signedClient, url::Url bucketUrl);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET Object. On success the body holds at most maxBody bytes and
  // truncated tells whether the object is longer; bodyFailed tells that the
  // object's bytes broke off before their end.
  error::Result<http::Response> getObject(clock::Context& ctx,
                                          const std::string& key,
                                          size_t maxBody);
  // PUT Object, create-only (x-cos-forbid-overwrite: true): an existing key
  // fails with the service's FileAlreadyExists.
  error::Result<void> putObject(clock::Context& ctx, const std::string& key,
                                const std::string& body,
                                const std::string& contentType,
                                const std::string& cacheControl);
  // PUT Object acl with x-cos-acl: public-read and no body.
  error::Result<void> putObjectAcl(clock::Context& ctx, const std::string& key);

 private:
  error::Result<http::Response> call(clock::Context& ctx, const char* operation,
                                     http::Request req, size_t maxBody);
  std::string objectUrl(const std::string& key) const;

  http::Client& http_;
  url::Url bucket_;
};

}  // namespace platform::cos
