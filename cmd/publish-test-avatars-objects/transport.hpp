#pragma once

#include "fixturelinks/assets.hpp"

#include "platform/http/transport.hpp"
#include "platform/url/url.hpp"

#include <set>
#include <string>
#include <vector>

namespace publish {

// The only requests the publisher can make, whatever its callers ask for:
// for each of the batch's objects (each asset's image and thumbnail), the
// signed GET of its key in the bucket, the signed PUT of its ACL that grants
// public read and nothing else, and the anonymous GET of its public URL.
// Everything else is refused before anything is sent ("http: request
// refused: this client only reads the batch's objects and grants them public
// read"): no other method, key, host or query, no body, no header that would
// grant more. So the run can neither create, overwrite nor delete an object,
// nor touch a key outside the batch. The signing transport sits above it,
// so that it sees each request as it goes out.
class publishTransport final : public platform::http::Transport {
 public:
  publishTransport(platform::http::Transport& inner,
                   const platform::url::Url& bucketUrl,
                   const std::vector<fixturelinks::Asset>& assets);
  publishTransport(const publishTransport&) = delete;
  publishTransport& operator=(const publishTransport&) = delete;

  platform::error::Result<platform::http::Response> send(
      platform::clock::Context& ctx, const platform::http::Request& req,
      const platform::http::Limits& limits) override;

 private:
  bool allowed(const platform::http::Request& req) const;

  platform::http::Transport& inner_;
  std::set<std::string> objectUrls_;
  std::set<std::string> aclUrls_;
  std::set<std::string> publicUrls_;
};

}  // namespace publish
