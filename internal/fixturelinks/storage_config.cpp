#include "fixturelinks/storage_config.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/text/text.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace fixturelinks {
namespace {

constexpr std::string_view configQuery =
    "SELECT config_key,config_value,value_type FROM system_configs WHERE "
    "config_key LIKE 'storage.tencent_cos.%' OR config_key IN "
    "('storage.provider','storage.object_prefix')";

constexpr std::string_view secretType = "secret";
constexpr std::string_view encryptedMarker = "enc:v1:";
// The application server appends the same text before deriving its key from
// the JWT secret; both sides must agree on it byte for byte.
constexpr std::string_view jwtKeySuffix = ":platform-bootstrap";
constexpr size_t gcmNonceSize = 12;

constexpr const char* msgInvalidEncrypted = "invalid encrypted COS credential";
constexpr const char* msgCannotDecrypt =
    "cannot decrypt COS credential with server encryption key";
constexpr const char* msgCannotRead = "cannot read COS configuration";
constexpr const char* msgMismatch =
    "configured COS bucket/provider does not match confirmation";
constexpr const char* msgNotHTTPS =
    "COS endpoint/public base must be an HTTPS URL without credentials or "
    "query parameters";
constexpr const char* msgEndpointHost =
    "authenticated endpoint must be the configured Tencent COS bucket hostname";
constexpr const char* msgNoCredentials = "COS credentials are not configured";

// The same test as matching the whole hostname against
// "^" + escaped(bucket) + "\.cos\.[a-z0-9-]+\." + escaped(domain) + "$",
// written out: the region label holds no dot, so the split is unique.
bool isBucketHost(std::string_view hostname, std::string_view bucket) {
  const std::string head = std::string(bucket) + ".cos.";
  const std::string tail = "." + std::string(CosPublicDomain);
  if (hostname.size() < head.size() + 1 + tail.size()) return false;
  if (hostname.substr(0, head.size()) != head) return false;
  if (hostname.substr(hostname.size() - tail.size()) != tail) return false;
  std::string_view region =
      hostname.substr(head.size(), hostname.size() - head.size() - tail.size());
  for (char c : region) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return !region.empty();
}

}  // namespace

const std::string& StorageConfiguration::get(std::string_view key) const {
  static const std::string empty;
  auto it = values.find(key);
  return it == values.end() ? empty : it->second;
}

platform::error::Result<platform::url::Url> BucketEndpoint(
    std::string_view endpoint, std::string_view bucket) {
  auto u = ValidHTTPS(endpoint);
  if (!u.ok()) return u.error();
  // An explicit port is refused even when it is the default one: the signed
  // client must talk to exactly the bucket's own host.
  if (!platform::url::Port(*u).empty()) {
    return platform::error::Error(msgEndpointHost);
  }
  if (!isBucketHost(platform::url::Hostname(*u), bucket)) {
    return platform::error::Error(msgEndpointHost);
  }
  if (u->path.find_first_not_of('/') != std::string::npos) {
    return platform::error::Error(msgEndpointHost);
  }
  u->path.clear();
  u->rawPath.clear();
  return u;
}

platform::error::Result<StorageTarget> LoadStorageConfig(
    platform::mysql::Querier& db, platform::clock::Context& ctx,
    const platform::env::Environment& env, const std::string& confirmBucket) {
  StorageTarget t;
  {
    auto rows = db.query(ctx, configQuery, {});
    if (!rows.ok()) return platform::error::Error(msgCannotRead);
    platform::mysql::Rows& r = **rows;
    while (r.next()) {
      auto key = r.text(0);
      if (!key.ok()) return key.error();
      auto value = r.text(1);
      if (!value.ok()) return value.error();
      auto type = r.text(2);
      if (!type.ok()) return type.error();
      std::string v = std::move(*value);
      if (*type == secretType) {
        // Read now, not once up front: each secret row sees the environment
        // as it is at its own decryption.
        std::string encryptionKey = env.get(EnvConfigEncryptionKey);
        std::string jwtSecret = env.get(EnvJwtSecret);
        auto opened = Decrypt(v, encryptionKey, jwtSecret);
        if (!opened.ok()) return opened.error();
        v = std::move(*opened);
      }
      t.config.values[std::move(*key)] =
          std::string(platform::text::TrimSpace(v));
    }
    if (auto iterated = r.err(); !iterated.ok()) return iterated.error();
  }

  const std::string& bucket = t.config.get(KeyBucket);
  if (t.config.get(KeyProvider) != "tencent_cos" || bucket.empty() ||
      bucket != confirmBucket) {
    return platform::error::Error(msgMismatch);
  }

  auto endpoint = BucketEndpoint(t.config.get(KeyEndpoint), bucket);
  if (!endpoint.ok()) return endpoint.error();

  if (t.config.get(KeySecretId).empty() || t.config.get(KeySecretKey).empty()) {
    return platform::error::Error(msgNoCredentials);
  }

  t.bucket = bucket;
  t.endpoint = std::move(*endpoint);
  return t;
}

platform::error::Result<platform::url::Url> ValidHTTPS(std::string_view text) {
  auto u = platform::url::Parse(platform::text::TrimSpace(text));
  if (!u.ok() || u->scheme != "https" || u->host.empty() || u->hasUserinfo ||
      !u->query.empty() || !u->fragment.empty()) {
    return platform::error::Error(msgNotHTTPS);
  }
  return u;
}

platform::error::Result<std::string> Decrypt(std::string_view stored,
                                             std::string_view encryptionKey,
                                             std::string_view jwtSecret) {
  if (stored.substr(0, encryptedMarker.size()) != encryptedMarker) {
    return std::string(stored);
  }
  auto payload =
      platform::crypto::Base64RawDecode(stored.substr(encryptedMarker.size()));
  if (!payload.ok()) return platform::error::Error(msgInvalidEncrypted);

  const struct {
    std::string_view source;
    std::string text;
  } candidates[] = {
      {encryptionKey, std::string(encryptionKey)},
      {jwtSecret, std::string(jwtSecret) + std::string(jwtKeySuffix)},
  };
  for (const auto& c : candidates) {
    if (c.source.empty()) continue;
    if (payload->size() < gcmNonceSize) continue;
    std::string key = platform::crypto::Sha256(c.text);
    std::string_view p = *payload;
    auto opened = platform::crypto::AesGcmOpen(key, p.substr(0, gcmNonceSize),
                                               p.substr(gcmNonceSize));
    if (opened.ok()) return std::move(*opened);
  }
  return platform::error::Error(msgCannotDecrypt);
}

}  // namespace fixturelinks
