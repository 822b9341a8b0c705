#pragma once

#include "testusers/fixtures.hpp"

#include <string_view>

namespace fixturelinks {

// users.test_batch of the fixture users, and a segment of every object key.
inline constexpr std::string_view Batch = testusers::Batch;
// Where the fixture avatars were served before the move.
inline constexpr std::string_view LegacyUploadsBase =
    "https://sorane.app/uploads";
// The only parent a backup directory may have, and its name's prefix.
inline constexpr std::string_view BackupRoot = "/www/backup";
inline constexpr std::string_view BackupPrefix = "sorane-cos-avatars-";
// The one database the commands may change.
inline constexpr std::string_view ConfirmedDatabase = "im";
inline constexpr std::string_view ConfirmedAddress = "127.0.0.1:3307";
// How every error that leaves the fixture links as they were ends.
inline constexpr const char* LinksUnchanged = "; database links unchanged";
// How many fixture profiles the batch holds.
inline constexpr size_t FixtureProfileCount = 100;

// Option names every command takes.
inline constexpr const char* OptApply = "apply";
inline constexpr const char* OptConfirmDatabase = "confirm-database";
inline constexpr const char* OptBackupDir = "backup-dir";

// Option names the migration and the check take.
inline constexpr const char* OptConfirmBucket = "confirm-bucket";
inline constexpr const char* OptMediaDir = "media-dir";

inline constexpr const char* EnvIMEnv = "IM_ENV";
inline constexpr const char* EnvDbDsn = "IM_DB_DSN";
inline constexpr const char* EnvConfigEncryptionKey =
    "IM_CONFIG_ENCRYPTION_KEY";
inline constexpr const char* EnvJwtSecret = "IM_JWT_SECRET";

// The public domain of the object-storage service that ends every bucket host.
inline constexpr std::string_view CosPublicDomain = "myqcloud.com";

inline constexpr const char* KeyProvider = "storage.provider";
inline constexpr const char* KeyObjectPrefix = "storage.object_prefix";
inline constexpr const char* KeyBucket = "storage.tencent_cos.bucket";
inline constexpr const char* KeyEndpoint = "storage.tencent_cos.endpoint";
inline constexpr const char* KeySecretId = "storage.tencent_cos.secret_id";
inline constexpr const char* KeySecretKey = "storage.tencent_cos.secret_key";
inline constexpr const char* KeyPublicBaseUrl =
    "storage.tencent_cos.public_base_url";

}  // namespace fixturelinks
