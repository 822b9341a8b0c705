/*
 * Gives the migration its own names for the option, environment and setting names that
 * fixturelinks defines. Each constant copies a pointer, not text, so a value changed there takes
 * effect here without an edit.
 */
#pragma once

#include "fixturelinks/constants.hpp"

namespace migrate {

inline constexpr const char* optApply = fixturelinks::OptApply;
inline constexpr const char* optConfirmDatabase =
    fixturelinks::OptConfirmDatabase;
inline constexpr const char* optConfirmBucket = fixturelinks::OptConfirmBucket;
inline constexpr const char* optMediaDir = fixturelinks::OptMediaDir;
inline constexpr const char* optBackupDir = fixturelinks::OptBackupDir;

inline constexpr const char* envConfigEncryptionKey =
    fixturelinks::EnvConfigEncryptionKey;
inline constexpr const char* envJwtSecret = fixturelinks::EnvJwtSecret;

// Keys of rows in system_configs. The uploads look up keySecretId and keySecretKey in the loaded
// storage settings to sign their requests.
inline constexpr const char* keyProvider = fixturelinks::KeyProvider;
inline constexpr const char* keyObjectPrefix = fixturelinks::KeyObjectPrefix;
inline constexpr const char* keyBucket = fixturelinks::KeyBucket;
inline constexpr const char* keyEndpoint = fixturelinks::KeyEndpoint;
inline constexpr const char* keySecretId = fixturelinks::KeySecretId;
inline constexpr const char* keySecretKey = fixturelinks::KeySecretKey;
inline constexpr const char* keyPublicBaseUrl = fixturelinks::KeyPublicBaseUrl;

}  // namespace migrate
