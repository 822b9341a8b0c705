#pragma once

#include <string_view>

#include "fixturelinks/constants.hpp"

namespace migrate {

// users.test_batch of the fixture users, and a segment of every object key.
inline constexpr std::string_view fixtureBatch = fixturelinks::Batch;
// The public domain of the object-storage service that ends every bucket host.
inline constexpr std::string_view cosPublicDomain =
    fixturelinks::CosPublicDomain;
// The only parent a backup directory may have, and its name's prefix.
inline constexpr std::string_view backupRoot = fixturelinks::BackupRoot;
inline constexpr std::string_view backupPrefix = fixturelinks::BackupPrefix;
// The one database the command may change.
inline constexpr std::string_view confirmedDatabase =
    fixturelinks::ConfirmedDatabase;
inline constexpr std::string_view confirmedAddress =
    fixturelinks::ConfirmedAddress;

// Option names.
inline constexpr const char* optApply = fixturelinks::OptApply;
inline constexpr const char* optConfirmDatabase =
    fixturelinks::OptConfirmDatabase;
inline constexpr const char* optConfirmBucket = fixturelinks::OptConfirmBucket;
inline constexpr const char* optMediaDir = fixturelinks::OptMediaDir;
inline constexpr const char* optBackupDir = fixturelinks::OptBackupDir;

// Environment variable names.
inline constexpr const char* envIMEnv = fixturelinks::EnvIMEnv;
inline constexpr const char* envDbDsn = fixturelinks::EnvDbDsn;
inline constexpr const char* envConfigEncryptionKey =
    fixturelinks::EnvConfigEncryptionKey;
inline constexpr const char* envJwtSecret = fixturelinks::EnvJwtSecret;

// Setting names.
inline constexpr const char* keyProvider = fixturelinks::KeyProvider;
inline constexpr const char* keyObjectPrefix = fixturelinks::KeyObjectPrefix;
inline constexpr const char* keyBucket = fixturelinks::KeyBucket;
inline constexpr const char* keyEndpoint = fixturelinks::KeyEndpoint;
inline constexpr const char* keySecretId = fixturelinks::KeySecretId;
inline constexpr const char* keySecretKey = fixturelinks::KeySecretKey;
inline constexpr const char* keyPublicBaseUrl = fixturelinks::KeyPublicBaseUrl;

}  // namespace migrate
