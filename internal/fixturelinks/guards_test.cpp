/*
 * Covers the two stages a backup path passes: a judgement of its text alone, then the walk that
 * makes or opens the directory. The first stage needs no files. The second runs on a temporary
 * tree handed to Root, so /www/backup in a path or message stands for a directory inside that
 * tree. Its steps depend on each other: the directory made first is what later calls open again or
 * collide with, and the backup root is removed only at the end.
 */
#include "fixturelinks/guards.hpp"

#include "tests/fakes/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
      // A sibling of the backup root whose name only begins like it.
      {"/www/backup-x/sorane-cos-avatars-1", false},
      {"/www/backupsorane-cos-avatars-1", false},
      {"/www/backup/sorane-cos-avatars-x/../../../tmp/sorane-cos-avatars-y",
       false},
      {"", false},
      {"/", false},
  };
  // The parent is judged after cleaning but the last element as typed, which decides the odd rows.
  // "/www/backup/sorane-cos-avatars-x/." cleans to a path with the right parent, yet its typed
  // last element is ".", so it is refused. "/www/backup/../backup/sorane-cos-avatars-x" passes
  // both tests here; OpenBackupDir is what refuses its "..".
  for (const auto& c : cases) {
    EXPECT_EQ(BackupDirAllowed(c.path), c.ok) << c.path;
  }
}

TEST(OpenBackupDir, WalksBelowTheBackupRootWithoutFollowingALink) {
  fakes::TempDir tree;
  const std::string real = tree.path() + "/www/backup";
  std::filesystem::create_directories(real);
  platform::fs::Root root(tree.path());
  // The link leads to a directory that exists, so following it would succeed; the refusals below
  // can come only from not following it.
  ASSERT_EQ(symlink("/", (real + "/sorane-cos-avatars-link").c_str()), 0);

  // The doubled slash, the "." and the trailing slash add no elements, so the new name is still
  // the last one and is the one created.
  auto made = OpenBackupDir(root, "/www/backup//./sorane-cos-avatars-new/",
                            BackupDirUse::Create);
  ASSERT_TRUE(made.ok()) << made.error().message();
  struct stat st {};
  ASSERT_EQ(fstat(made->get(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(real + "/sorane-cos-avatars-new"));
  EXPECT_TRUE(OpenBackupDir(root, "/www/backup/sorane-cos-avatars-new",
                            BackupDirUse::Existing)
                  .ok());

  const struct {
    const char* path;
    BackupDirUse use;
    std::string err;
  } refused[] = {
      {"/www/backup/sorane-cos-avatars-link/../sorane-cos-avatars-new",
       BackupDirUse::Existing,
       "backup directory "
       "/www/backup/sorane-cos-avatars-link/../sorane-cos-avatars-new must "
       "be given without \"..\" elements"},
      {"/www/backup/../backup/sorane-cos-avatars-y", BackupDirUse::Create,
       "backup directory /www/backup/../backup/sorane-cos-avatars-y must be "
       "given without \"..\" elements"},
      {"/www/backup", BackupDirUse::Existing,
       "backup directory /www/backup is not below /www/backup"},
      {"/www/backup-x/sorane-cos-avatars-1", BackupDirUse::Create,
       "backup directory /www/backup-x/sorane-cos-avatars-1 is not below "
       "/www/backup"},
      {"/www/backup/sorane-cos-avatars-link", BackupDirUse::Existing,
       "open /www/backup/sorane-cos-avatars-link: not a directory"},
      {"/www/backup/sorane-cos-avatars-link", BackupDirUse::Create,
       "mkdir /www/backup/sorane-cos-avatars-link: file exists"},
      {"/www/backup/sorane-cos-avatars-new", BackupDirUse::Create,
       "mkdir /www/backup/sorane-cos-avatars-new: file exists"},
  };
  // The rows run after the directory and the link exist. "/www/backup-x/..." is refused because
  // whole elements are compared, "backup-x" against "backup", where a plain string prefix would
  // match. Create on the link reports an existing file because mkdir does not follow a link in the
  // last place.
  for (const auto& c : refused) {
    auto r = OpenBackupDir(root, c.path, c.use);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.err) << c.path;
  }

  // Without /www/backup, the migration's error is its mkdir's.
  std::filesystem::remove_all(real);
  // The failing step is opening /www/backup, but in Create mode it is reported as a mkdir of the
  // full typed path.
  auto missing = OpenBackupDir(root, "/www/backup/sorane-cos-avatars-z",
                               BackupDirUse::Create);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().message(),
      "mkdir /www/backup/sorane-cos-avatars-z: no such file or directory");
}

}  // namespace
}  // namespace fixturelinks
