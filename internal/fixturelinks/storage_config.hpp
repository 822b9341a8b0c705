#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"
#include "platform/url/url.hpp"

#include <map>
#include <string>
#include <string_view>

namespace fixturelinks {

// Setting name to its decrypted, trimmed value; read once per run.
struct StorageConfiguration {
  std::map<std::string, std::string, std::less<>> values;
  // The value of key, or "" when no row supplied it.
  const std::string& get(std::string_view key) const;
};

// What the configuration stage hands on.
struct StorageTarget {
  StorageConfiguration config;
  std::string bucket;
  platform::url::Url endpoint;  // path emptied
};

// Reads the object-storage settings and proves they describe the confirmed
// bucket. The error's text is the message that ends the run.
platform::error::Result<StorageTarget> LoadStorageConfig(
    platform::mysql::Querier& db, platform::clock::Context& ctx,
    const platform::env::Environment& env, const std::string& confirmBucket);

// The one rule for HTTPS base URLs: the trimmed text parses, its scheme is
// "https", it has a host, and it has no user information, query or fragment.
platform::error::Result<platform::url::Url> ValidHTTPS(std::string_view text);

// ValidHTTPS, then the endpoint's own rule: no explicit port, the hostname is
// exactly the bucket's host on the public COS domain, and the path is nothing
// but slashes. Returns the URL with its path emptied.
platform::error::Result<platform::url::Url> BucketEndpoint(
    std::string_view endpoint, std::string_view bucket);

// Opens a stored "enc:v1:" value with the key derived from encryptionKey, else
// with the one derived from jwtSecret (an empty text skips its key); other
// values pass through unchanged. Reads no environment itself.
platform::error::Result<std::string> Decrypt(std::string_view stored,
                                             std::string_view encryptionKey,
                                             std::string_view jwtSecret);

}  // namespace fixturelinks
