/*
 * Checks the avatar table and the legacy link against the profiles testusers::Generate gives for
 * the same base, and against a few literal values that do not depend on the generator.
 */
#include "fixturelinks/fixture_identity.hpp"

#include "fixturelinks/constants.hpp"
#include "testusers/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fixturelinks {
namespace {

TEST(AvatarFileByPublicID, EveryFixtureUserWithItsOwnFile) {
  const auto files = AvatarFileByPublicID();
  auto profiles = testusers::Generate(std::string(LegacyUploadsBase));
  ASSERT_TRUE(profiles.ok());
  // The table keeps the first entry of a repeated public id, so a duplicate in the fixtures would
  // show here as a smaller size.
  ASSERT_EQ(files.size(), profiles->size());
  for (const testusers::Profile& p : *profiles) {
    auto it = files.find(p.PublicID);
    ASSERT_NE(it, files.end()) << p.PublicID;
    EXPECT_EQ(it->second, p.AvatarFile) << p.PublicID;
  }
  // The first two users share one file: file names are not unique, so only the public id can serve
  // as the key.
  const struct {
    const char* publicID;
    const char* file;
  } rows[] = {
      {"TESTCN000001", "90002811-1.png"},
      {"TESTCN000006", "90002811-1.png"},
      {"TESTCN000028", "90002813-1.png"},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(files.count(r.publicID), 1u) << r.publicID;
    EXPECT_EQ(files.at(r.publicID), r.file) << r.publicID;
  }
  EXPECT_EQ(files.count("TESTCN000101"), 0u);
  EXPECT_EQ(files.count(""), 0u);
}

TEST(LegacyURL, TheOldBaseSlashAndTheFileName) {
  EXPECT_EQ(LegacyURL("90002811-1.png"),
            "https://sorane.app/uploads/90002811-1.png");
  auto profiles = testusers::Generate(std::string(LegacyUploadsBase));
  ASSERT_TRUE(profiles.ok());
  // The link the fixture definition gives each user.
  for (const testusers::Profile& p : *profiles) {
    EXPECT_EQ(LegacyURL(p.AvatarFile), p.Avatar) << p.PublicID;
  }
}

}  // namespace
}  // namespace fixturelinks
