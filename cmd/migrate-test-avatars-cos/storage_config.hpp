#pragma once

// The configuration stage is shared with the check command; these are the
// migration's own names for it.

#include "fixturelinks/storage_config.hpp"

namespace migrate {

using storageConfiguration = fixturelinks::StorageConfiguration;
using storageTarget = fixturelinks::StorageTarget;

inline constexpr auto& loadStorageConfig = fixturelinks::LoadStorageConfig;
inline constexpr auto& validHTTPS = fixturelinks::ValidHTTPS;
inline constexpr auto& bucketEndpoint = fixturelinks::BucketEndpoint;
inline constexpr auto& decrypt = fixturelinks::Decrypt;

}  // namespace migrate
