// The endpoint rule of the signed COS client: the input is the bucket name,
// a NUL byte and the configured endpoint. A refusal is one of the two fixed
// sentences, the HTTPS one exactly when the base-URL rule refuses. An
// accepted endpoint is an https URL of the bucket's own host on the public
// COS domain, a one-label region between, with no port, path, credentials,
// query or fragment, and written out it is accepted again as itself.
#include "fixturelinks/constants.hpp"
#include "fixturelinks/storage_config.hpp"

#include "platform/url/url.hpp"

#include "fuzz/fuzz_support.hpp"

#include <string>
#include <string_view>

namespace {

constexpr std::string_view notHTTPS =
    "COS endpoint/public base must be an HTTPS URL without credentials or "
    "query parameters";
constexpr std::string_view notBucketHost =
    "authenticated endpoint must be the configured Tencent COS bucket hostname";

// bucket ".cos." region "." domain, the region one or more of a-z, 0-9, "-",
// read from the right so that a bucket name holding ".cos." cannot shift it.
bool bucketHost(const std::string& host, const std::string& bucket) {
  const std::string tail = "." + std::string(fixturelinks::CosPublicDomain);
  if (host.size() <= tail.size() ||
      host.compare(host.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string rest = host.substr(0, host.size() - tail.size());
  const size_t dot = rest.rfind('.');
  if (dot == std::string::npos || dot + 1 == rest.size()) return false;
  for (char c : rest.substr(dot + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return rest.substr(0, dot) == bucket + ".cos";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::fixedMessages messages(2);
  const auto parts = fuzz::splitAtNul(fuzz::bytes(data, size), 2);
  if (parts.size() != 2) return 0;
  const std::string& bucket = parts[0];
  const std::string& endpoint = parts[1];

  auto got = fixturelinks::BucketEndpoint(endpoint, bucket);
  auto base = fixturelinks::ValidHTTPS(endpoint);
  if (!got.ok()) {
    const std::string& m = got.error().message();
    messages.see(m);
    FUZZ_CHECK(m == notHTTPS || m == notBucketHost);
    FUZZ_CHECK((m == notHTTPS) == !base.ok());
    return 0;
  }

  FUZZ_CHECK(base.ok());
  const platform::url::Url& u = *got;
  FUZZ_CHECK(u.scheme == "https");
  FUZZ_CHECK(u.hasAuthority && !u.hasUserinfo);
  FUZZ_CHECK(platform::url::Port(u).empty());
  FUZZ_CHECK(u.path.empty() && u.rawPath.empty());
  FUZZ_CHECK(u.query.empty() && u.fragment.empty());
  FUZZ_CHECK(bucketHost(platform::url::Hostname(u), bucket));
  FUZZ_CHECK(base->path.find_first_not_of('/') == std::string::npos);

  const std::string written = platform::url::String(u);
  auto again = fixturelinks::BucketEndpoint(written, bucket);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(platform::url::String(*again) == written);
  return 0;
}
