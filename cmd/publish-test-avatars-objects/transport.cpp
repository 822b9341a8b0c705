#include "cmd/publish-test-avatars-objects/transport.hpp"

#include "platform/cos/client.hpp"

#include <string_view>
#include <strings.h>

namespace publish {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool hasHeader(const platform::http::Request& req, std::string_view name) {
  for (const auto& [n, v] : req.headers) {
    if (sameName(n, name)) return true;
  }
  return false;
}

// The ACL request as the object client sends it, signed: the grant of
// public read, an empty body's length, and what the signer adds. Any other
// header (a grant to an account, a full-control ACL, ...) would change more.
bool onlyPublicReadGrant(const platform::http::Request& req) {
  bool grant = false;
  for (const auto& [n, v] : req.headers) {
    if (sameName(n, "x-cos-acl")) {
      if (v != "public-read" || grant) return false;
      grant = true;
    } else if (sameName(n, "Content-Length")) {
      if (v != "0") return false;
    } else if (!sameName(n, "Host") && !sameName(n, "Authorization")) {
      return false;
    }
  }
  return grant;
}

}  // namespace

publishTransport::publishTransport(
    platform::http::Transport& inner, const platform::url::Url& bucketUrl,
    const std::vector<fixturelinks::Asset>& assets)
    : inner_(inner) {
  for (const fixturelinks::Asset& a : assets) {
    for (const fixturelinks::StoredObject& o : a.Objects()) {
      const std::string object = platform::cos::ObjectUrl(bucketUrl, o.Key);
      objectUrls_.insert(object);
      aclUrls_.insert(object + "?acl");
      publicUrls_.insert(o.URL);
    }
  }
}

bool publishTransport::allowed(const platform::http::Request& req) const {
  if (!req.body.empty()) return false;
  // Compared byte for byte, as the server would read them: "get", a key
  // spelt another way or a URL with a query is not one of these requests.
  const bool signedRequest = hasHeader(req, "Authorization");
  if (req.method == "GET") {
    return signedRequest ? objectUrls_.contains(req.url)
                         : publicUrls_.contains(req.url);
  }
  if (req.method == "PUT") {
    return signedRequest && aclUrls_.contains(req.url) &&
           onlyPublicReadGrant(req);
  }
  return false;
}

platform::error::Result<platform::http::Response> publishTransport::send(
    platform::clock::Context& ctx, const platform::http::Request& req,
    const platform::http::Limits& limits) {
  if (!allowed(req)) {
    return platform::error::Error(
        "http: request refused: this client only reads the batch's objects "
        "and grants them public read");
  }
  return inner_.send(ctx, req, limits);
}

}  // namespace publish
