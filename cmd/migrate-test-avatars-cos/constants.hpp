#pragma once

#include <string_view>

#include "fixturelinks/constants.hpp"

namespace migrate {

// users.test_batch of the fixture users, and a segment of every object key.
inline constexpr std::string_view fixtureBatch = fixturelinks::Batch;
// The public domain of the object-storage service that ends every bucket host.
inline constexpr std::string_view cosPublicDomain = "myqcloud.com";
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
inline constexpr const char* optConfirmBucket = "confirm-bucket";
inline constexpr const char* optMediaDir = "media-dir";
inline constexpr const char* optBackupDir = fixturelinks::OptBackupDir;

// Environment variable names.
inline constexpr const char* envIMEnv = fixturelinks::EnvIMEnv;
inline constexpr const char* envDbDsn = fixturelinks::EnvDbDsn;
inline constexpr const char* envConfigEncryptionKey =
    "IM_CONFIG_ENCRYPTION_KEY";
inline constexpr const char* envJwtSecret = "IM_JWT_SECRET";

// Setting names.
inline constexpr const char* keyProvider = "storage.provider";
inline constexpr const char* keyObjectPrefix = "storage.object_prefix";
inline constexpr const char* keyBucket = "storage.tencent_cos.bucket";
inline constexpr const char* keyEndpoint = "storage.tencent_cos.endpoint";
inline constexpr const char* keySecretId = "storage.tencent_cos.secret_id";
inline constexpr const char* keySecretKey = "storage.tencent_cos.secret_key";
inline constexpr const char* keyPublicBaseUrl =
    "storage.tencent_cos.public_base_url";

}  // namespace migrate
