#include "fixturelinks/guards.hpp"

#include <gtest/gtest.h>

namespace fixturelinks {
namespace {

TEST(BackupDirAllowed, AcceptsOnlyANewScopedDirectoryRightBelowTheBackupRoot) {
  const struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"/www/backup/sorane-cos-avatars-20261220", true},
      {"/www/backup/sorane-cos-avatars-", true},
      {"/www/backup//sorane-cos-avatars-x", true},
      {"/www/backup/sorane-cos-avatars-x/", true},
      {"//www/backup/./sorane-cos-avatars-x//", true},
      {"/www/backup/../backup/sorane-cos-avatars-x", true},
      {"www/backup/sorane-cos-avatars-x", false},
      {"/www/backup", false},
      {"/www/backup/", false},
      {"/www/backup/extra/sorane-cos-avatars-x", false},
      {"/www/backup/sorane-cos-avatars-x/.", false},
      {"/www/backup/sorane-cos-avatars-x/..", false},
      {"/www/backup/other-sorane-cos-avatars-x", false},
      {"/www/backup/sorane-cos-avatars", false},
      {"/www/backup/../sorane-cos-avatars-x", false},
      {"/www/backup/sorane-cos-avatars-x/../../../tmp/sorane-cos-avatars-y",
       false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupDirAllowed(c.path), c.ok) << c.path;
  }
}

}  // namespace
}  // namespace fixturelinks
