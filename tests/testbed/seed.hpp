#pragma once

#include "fixturelinks/assets.hpp"
#include "testusers/fixtures.hpp"

#include "tests/support/emulator.hpp"
#include "tests/support/images.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

// One users row and, unless profile is false, its user_profiles row.
struct SeedUser {
  int64_t id = 0;
  std::optional<std::string> publicId;
  bool isTest = true;
  std::optional<std::string> testBatch = std::string(testusers::Batch);
  bool deleted = false;
  bool profile = true;
  std::optional<std::string> avatarUrl;  // nullopt is stored as NULL
};

// The 100 fixture profiles as the generator makes them for the legacy base.
std::vector<testusers::Profile> FixtureProfiles();

// The 100 fixture users, ids firstId, firstId+1, ... in public-id order, each
// at the legacy link of its avatar file.
std::vector<SeedUser> FixtureUsers(int64_t firstId = 1);

// The same users, each at the link urlByFile holds for its avatar file (a
// file missing from the map fails the test).
std::vector<SeedUser> FixtureUsersAt(
    const std::map<std::string, std::string>& urlByFile, int64_t firstId = 1);

// File → URL of each asset, for FixtureUsersAt.
std::map<std::string, std::string> URLsByFile(
    const std::vector<fixturelinks::Asset>& assets);

// Users the command must neither read nor change, ids firstId and up: a
// non-test user, a test user of another batch and a deleted fixture-batch
// user, each with a fixture public id at that id's legacy link (so a query
// that forgot a condition would pick them up), and an ordinary user.
std::vector<SeedUser> UnrelatedUsers(int64_t firstId = 1001);

// Inserts the users and their profile rows; a failed statement fails the
// test.
void Seed(const ScratchDb& db, const std::vector<SeedUser>& users);

// The fixture users (ids 1 to 100) at their legacy links, plus the unrelated
// users.
void SeedLegacy(const ScratchDb& db);

// A record's text with its first "oldUrl" spelled another way that names
// the same file ("<base>/../<base's last element>/<file>"), as a hand edit
// might leave it; the text unchanged when it holds no legacy link.
std::string RespellFirstLegacyLink(std::string text);

// Every user_profiles row: avatar_url (nullopt for NULL) by user_id.
std::map<int64_t, std::optional<std::string>> AvatarLinks(const ScratchDb& db);

// A trigger of the application's own kind that keeps user 50's avatar link
// whatever an UPDATE sets: the guarded update of that row changes nothing,
// after the rows before it were changed in the same transaction.
inline constexpr const char* KeepLink50Trigger =
    "CREATE TRIGGER keep_50 BEFORE UPDATE ON user_profiles FOR EACH ROW "
    "SET NEW.avatar_url = IF(NEW.user_id = 50, OLD.avatar_url, "
    "NEW.avatar_url)";

// Writes the ten fixture avatars (the names of testusers::Avatars()) into
// dir, creating it when missing. Each file is a w x h portrait with its own
// seed, so no two files are alike. Throws std::runtime_error on failure.
void WriteFixtureAvatars(const std::string& dir, int w = 300, int h = 400,
                         const PngOptions& options = {});

// Recognisable values planted in the environment; no output or record may
// ever contain them.
inline constexpr const char* EncryptionKey =
    "planted-config-encryption-key-Qz81";
inline constexpr const char* JwtSecret = "planted-jwt-secret-Xv42";

// The settings rows a correct production database holds: the sandbox's
// bucket, its endpoint on the emulator, the credentials sealed the way the
// application server seals them (the secret id under IM_CONFIG_ENCRYPTION_KEY,
// the secret key under IM_JWT_SECRET), the prefix "avatars" and the public
// base on the emulator's public host.
void SeedSettings(const ScratchDb& db, const Emulator& cos);

// Adds one system_configs row; nullopt is stored as NULL. A key may be added
// twice, as a hand-edited database may hold it. A failed statement fails the
// test.
void AddSetting(const ScratchDb& db, const std::optional<std::string>& key,
                const std::optional<std::string>& value,
                const std::optional<std::string>& type);
// Removes every system_configs row.
void ClearSettings(const ScratchDb& db);

// A stored "enc:v1:" value for plain under the given key text.
std::string SealSetting(const std::string& plain, const std::string& keyText);

}  // namespace support
