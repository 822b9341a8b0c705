#include "fixturelinks/objects.hpp"

namespace fixturelinks {
namespace {

constexpr int publicStatus = 200;
// The service's code and request ID are a few dozen bytes; anything longer
// is cut rather than filling the operator's terminal.
constexpr size_t serviceTextLimit = 128;

}  // namespace

platform::error::Error CosFailure(const std::string& label,
                                  const platform::error::Error& err) {
  if (const platform::error::ServiceRecord* r =
          platform::error::FindServiceRecord(err)) {
    return platform::error::Error(
        "COS " + label + " failed: " +
        platform::error::Printable(r->code, serviceTextLimit) + " (request " +
        platform::error::Printable(r->requestId, serviceTextLimit) + ")");
  }
  return platform::error::Error(
      "COS " + label + " failed (credentials and request headers not logged)");
}

PublicCheck PublicObjectCheck(platform::clock::Context& ctx,
                              platform::http::Client& publicClient,
                              const std::string& publicURL,
                              const std::string& data,
                              const std::string& contentType) {
  // One byte past the prepared length shows that the answer is longer.
  auto res = publicClient.get(ctx, publicURL, data.size() + 1);
  if (!res.ok()) {
    return {0, platform::error::Error("COS public URL request failed")};
  }
  const int status = res->status;
  if (status != publicStatus) {
    return {status, platform::error::Error("COS public URL returned HTTP " +
                                           std::to_string(status))};
  }
  const platform::error::Error differs(
      "COS public image content differs from generated asset");
  if (res->bodyFailed || res->body != data) return {status, differs};
  if (res->header("Content-Type").compare(0, contentType.size(), contentType) !=
      0) {
    return {status, differs};
  }
  return {status, platform::error::Ok()};
}

}  // namespace fixturelinks
