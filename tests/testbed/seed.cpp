/*
 * Builds the rows, settings and picture files that a test's scratch database and media folder
 * start with. User lists are made in memory first, and Seed turns such a list into INSERT
 * statements; the same user builder serves legacy and migrated links, because the caller hands it
 * the file-to-URL map. Missing or odd data is reported as a test failure and the helper goes on,
 * while file errors throw. AvatarLinks reads the stored links back for comparison.
 */
#include "tests/testbed/seed.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/path/path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

std::vector<testusers::Profile> FixtureProfiles() {
  auto profiles =
      testusers::Generate(std::string(fixturelinks::LegacyUploadsBase));
  if (!profiles.ok()) {
    ADD_FAILURE() << "fixture profiles: " << profiles.error().message();
    // The empty list lets the caller go on after the failure, so callers must check indexes, as
    // UnrelatedUsers does.
    return {};
  }
  return std::move(profiles).value();
}

// Ids follow the order of the identity map and not of urlByFile, so the same firstId gives a user
// the same id whatever links are passed. Testbed::MigratedLinks relies on this to compare links by
// id.
std::vector<SeedUser> FixtureUsersAt(
    const std::map<std::string, std::string>& urlByFile, int64_t firstId) {
  std::vector<SeedUser> users;
  int64_t id = firstId;
  // The product's own fixture identity, in public-id order.
  for (const auto& [publicId, file] : fixturelinks::AvatarFileByPublicID()) {
    SeedUser u;
    u.id = id++;
    u.publicId = publicId;
    auto it = urlByFile.find(file);
    if (it == urlByFile.end()) {
      // The user is still added, with no link, so the ids of the users after it do not shift.
      ADD_FAILURE() << "no link for avatar file " << file;
    } else {
      u.avatarUrl = it->second;
    }
    users.push_back(std::move(u));
  }
  return users;
}

std::vector<SeedUser> FixtureUsers(int64_t firstId) {
  std::map<std::string, std::string> legacy;
  for (const std::string& f : testusers::Avatars())
    legacy[f] = fixturelinks::LegacyURL(f);
  return FixtureUsersAt(legacy, firstId);
}

std::map<std::string, std::string> URLsByFile(
    const std::vector<fixturelinks::Asset>& assets) {
  std::map<std::string, std::string> out;
  // When two assets name the same file, the later one's URL stays.
  for (const fixturelinks::Asset& a : assets) out[a.File] = a.Image.URL;
  return out;
}

std::vector<SeedUser> UnrelatedUsers(int64_t firstId) {
  std::vector<testusers::Profile> profiles = FixtureProfiles();
  auto legacyOf = [&](size_t i) -> std::optional<std::string> {
    if (i >= profiles.size()) return std::nullopt;
    return fixturelinks::LegacyURL(profiles[i].AvatarFile);
  };
  auto publicIdOf = [&](size_t i) -> std::optional<std::string> {
    if (i >= profiles.size()) return std::nullopt;
    return profiles[i].PublicID;
  };
  // Each of the first three users differs from a fixture user in one condition only and keeps the
  // SeedUser defaults for the others, so a query that drops just that condition picks up exactly
  // that user.
  std::vector<SeedUser> users(4);
  users[0].id = firstId;
  users[0].publicId = publicIdOf(0);
  users[0].isTest = false;
  users[0].avatarUrl = legacyOf(0);

  users[1].id = firstId + 1;
  users[1].publicId = publicIdOf(1);
  users[1].testBatch = "cn-adults-20250101-v0";
  users[1].avatarUrl = legacyOf(1);

  users[2].id = firstId + 2;
  users[2].publicId = publicIdOf(2);
  users[2].deleted = true;
  users[2].avatarUrl = legacyOf(2);

  users[3].id = firstId + 3;
  users[3].publicId = "U0000000001";
  users[3].isTest = false;
  users[3].testBatch = std::nullopt;
  // This link shares only the legacy base with the fixture links, so a match on the prefix alone
  // would wrongly take in this user.
  users[3].avatarUrl =
      std::string(fixturelinks::LegacyUploadsBase) + "/user-chosen.png";
  return users;
}

// Writes one multi-row INSERT for each table. An empty list returns at once, because VALUES
// without a row is not valid SQL.
void Seed(const ScratchDb& db, const std::vector<SeedUser>& users) {
  if (users.empty()) return;
  std::string usersSql =
      "INSERT INTO users (id,public_id,is_test,test_batch,deleted_at) VALUES ";
  std::string profilesSql =
      "INSERT INTO user_profiles (user_id,avatar_url) VALUES ";
  bool anyProfile = false;
  for (size_t i = 0; i < users.size(); ++i) {
    const SeedUser& u = users[i];
    if (i > 0) usersSql += ",";
    usersSql += "(" + std::to_string(u.id) + "," +
                ScratchDb::QuoteOrNull(u.publicId) + "," +
                (u.isTest ? "1" : "0") + "," +
                ScratchDb::QuoteOrNull(u.testBatch) + "," +
                (u.deleted ? "'2026-08-01 00:00:00'" : "NULL") + ")";
    if (!u.profile) continue;
    // The comma depends on anyProfile and not on i: if user 0 has no profile, user 1 is the first
    // row here and must not follow a comma.
    if (anyProfile) profilesSql += ",";
    profilesSql += "(" + std::to_string(u.id) + "," +
                   ScratchDb::QuoteOrNull(u.avatarUrl) + ")";
    anyProfile = true;
  }
  db.exec(usersSql);
  if (anyProfile) db.exec(profilesSql);
}

// The default first ids, 1 and 1001, keep the two groups apart, which the id filter in
// Testbed::fixtureLinks counts on.
void SeedLegacy(const ScratchDb& db) {
  Seed(db, FixtureUsers());
  Seed(db, UnrelatedUsers());
}

// The search text has exactly one space after the colon, so it finds only records written in that
// layout. With a base ending in "/b", a link ".../b/a.png" becomes ".../b/../b/a.png".
std::string RespellFirstLegacyLink(std::string text) {
  const std::string base(fixturelinks::LegacyUploadsBase);
  const std::string from = "\"oldUrl\": \"" + base + "/";
  const size_t at = text.find(from);
  if (at == std::string::npos) return text;
  text.insert(at + from.size(),
              "../" + std::string(platform::path::Base(base)) + "/");
  return text;
}

std::map<int64_t, std::optional<std::string>> AvatarLinks(const ScratchDb& db) {
  std::map<int64_t, std::optional<std::string>> out;
  for (const auto& row :
       db.query("SELECT user_id,avatar_url FROM user_profiles")) {
    // A row without a user id has no key to be stored under; a NULL avatar_url is normal and is
    // kept as nullopt.
    if (row.size() != 2 || !row[0]) {
      ADD_FAILURE() << "unexpected user_profiles row";
      continue;
    }
    out[std::stoll(*row[0])] = row[1];
  }
  return out;
}

void WriteFixtureAvatars(const std::string& dir, int w, int h,
                         const PngOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("WriteFixtureAvatars: mkdir " + dir);
  const std::vector<std::string> names = testusers::Avatars();
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string png = MakePng(w, h, options, uint32_t(k + 1));
    const std::string path = dir + "/" + names[k];
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(png.data(), std::streamsize(png.size()));
    // Closing flushes the buffer, so a write that fails only then is still seen by the check
    // below.
    f.close();
    if (!f) throw std::runtime_error("WriteFixtureAvatars: write " + path);
  }
}

std::string SealSetting(const std::string& plain, const std::string& keyText) {
  namespace crypto = platform::crypto;
  // AES-GCM must not use a nonce twice under one key. The shared atomic counter gives each call in
  // this process its own number, also across threads, until 32 bits wrap.
  static std::atomic<uint32_t> counter{1};
  std::string nonce(12, '\0');
  uint32_t n = counter++;
  // Puts the number in the first four bytes, lowest byte first, and leaves the other eight zero:
  // 258 gives 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i)
    nonce[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
  std::string sealed =
      crypto::AesGcmSeal(crypto::Sha256(keyText), nonce, plain);
  // The nonce goes in front of the sealed bytes, since a reader needs it to open them.
  return "enc:v1:" + crypto::Base64RawEncode(nonce + sealed);
}

void AddSetting(const ScratchDb& db, const std::optional<std::string>& key,
                const std::optional<std::string>& value,
                const std::optional<std::string>& type) {
  db.exec(
      "INSERT INTO system_configs (config_key, config_value, value_type) "
      "VALUES (" +
      ScratchDb::QuoteOrNull(key) + "," + ScratchDb::QuoteOrNull(value) + "," +
      ScratchDb::QuoteOrNull(type) + ")");
}

void ClearSettings(const ScratchDb& db) {
  db.exec("DELETE FROM system_configs");
}

// Rows are added and not replaced, so seeding the same database again calls for ClearSettings
// first. The prefix and public base match what the Testbed constructor gives LoadAssets; change
// them together, or the expected links no longer fit the settings.
void SeedSettings(const ScratchDb& db, const Emulator& cos) {
  AddSetting(db, fixturelinks::KeyProvider, "tencent_cos", "string");
  AddSetting(db, fixturelinks::KeyBucket, Bucket, "string");
  AddSetting(db, fixturelinks::KeyEndpoint, cos.bucketUrl(), "string");
  AddSetting(db, fixturelinks::KeySecretId,
             SealSetting(cos.options().secretId, EncryptionKey), "secret");
  AddSetting(db, fixturelinks::KeySecretKey,
             SealSetting(cos.options().secretKey,
                         std::string(JwtSecret) + ":platform-bootstrap"),
             "secret");
  AddSetting(db, fixturelinks::KeyObjectPrefix, "avatars", "string");
  AddSetting(db, fixturelinks::KeyPublicBaseUrl, cos.publicBase() + "/",
             "string");
  // Settings of other subsystems that the command must leave alone.
  AddSetting(db, "storage.local.root", "/www/uploads", "string");
  // Typed secret but not in the sealed form, so code that tried to open every secret row would
  // stumble here.
  AddSetting(db, "mail.smtp.password", "not-for-this-tool", "secret");
}

}  // namespace support
