/*
 * Checks the record writer WriteJSON in two ways: most tests run it on a real temporary directory
 * and look at the files left behind, and the last one lays a seam over that directory that fails
 * chosen calls by number. Together they pin down exclusive creation, the 0600 mode, the exact
 * bytes, and what stays on disk after each failure. Each test works in a RecordDir of its own,
 * whose real() gives the on-disk place of a name such as /bk/x.json, while error messages must
 * carry the name as passed.
 */
#include "fixturelinks/records.hpp"

#include "platform/json/json.hpp"

#include "tests/fakes/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fixturelinks {
namespace {

using fakes::ReadFile;
using fakes::RecordDir;

TEST(WriteJSON, RefusesExistingEntryAndLeavesItUnchanged) {
  RecordDir d;
  const std::string existing = d.real("/bk/before.json");
  d.tmp.write("bk/before.json", "old contents");
  d.tmp.write("target", "target contents");
  ASSERT_EQ(symlink(d.real("/target").c_str(), d.real("/bk/link.json").c_str()),
            0);
  // A check that followed links would find nothing behind this one and take the name as free;
  // creation must still be refused, and /missing must not come into being.
  ASSERT_EQ(
      symlink(d.real("/missing").c_str(), d.real("/bk/dangling.json").c_str()),
      0);

  const platform::json::Value v = platform::json::Value::Object().add(
      "a", platform::json::Value::Integer(1));
  for (const char* p :
       {"/bk/before.json", "/bk/link.json", "/bk/dangling.json"}) {
    auto r = WriteJSON(d.dir, p, v);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().message(), std::string("open ") + p + ": file exists");
  }
  EXPECT_EQ(ReadFile(existing), "old contents");
  EXPECT_EQ(ReadFile(d.real("/target")), "target contents");
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(d.real("/missing"), ec));
  EXPECT_TRUE(std::filesystem::is_symlink(d.real("/bk/link.json")));
}

TEST(WriteJSON, CreatesOwnerOnlyFileUnderAnyMask) {
  // A mask only clears bits, and neither 022 nor 077 touches 0600; mask 0 clears nothing, so it
  // would show any wider mode being asked for.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    RecordDir d;
    mode_t old = umask(mask);
    auto r =
        WriteJSON(d.dir, "/bk/before.json", platform::json::Value::Object());
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(old);
    ASSERT_TRUE(r.ok()) << r.error().message();
    struct stat st {};
    ASSERT_EQ(stat(d.real("/bk/before.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << mask;
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

TEST(WriteJSON, EndsWithExactlyOneNewline) {
  RecordDir d;
  using platform::json::Value;
  // The newline inside the string is escaped in the output, so it cannot be mistaken for the one
  // that ends the file.
  Value v = Value::Object().add(
      "list", Value::Array().push(Value::String("a\n")).push(Value::Object()));
  ASSERT_TRUE(WriteJSON(d.dir, "/bk/x.json", v).ok());
  EXPECT_EQ(ReadFile(d.real("/bk/x.json")),
            "{\n  \"list\": [\n    \"a\\n\",\n    {}\n  ]\n}\n");
}

TEST(WriteJSON, FailedWriteLeavesNoPartialFileAndNamesThePath) {
  RecordDir d;
  using platform::json::Value;
  // Well past the limit below, as any record is.
  const Value v =
      Value::Object()
          .add("file", Value::String("avatar-01.png"))
          .add("url", Value::String(
                          "https://cdn.example.com/a/avatar-01.png?v=1&w=2"));
  // A file-size limit makes the kernel refuse the write past it; the signal
  // it would send otherwise ends the process.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {
  }, prev{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &prev), 0);
  struct rlimit small = old;
  // Only the soft limit drops, to 10 bytes; the hard limit stays, so the old value can be restored
  // without privileges.
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = WriteJSON(d.dir, "/bk/uploaded.json", v);
  // Limit and signal handling are process-wide and are restored before the assertions, since a
  // failed ASSERT returns at once and later tests would inherit them.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &prev, nullptr);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "write /bk/uploaded.json: file too large");
  EXPECT_FALSE(std::filesystem::exists(d.real("/bk/uploaded.json")));
}

// Each call of the writer failed in turn, through a directory seam over the
// real one: the message names the file or, for the directory's own flush,
// the directory; only a complete, flushed file stays; a failed removal
// after a failed write leaves the write's error as the report.
TEST(WriteJSON, EachFailedCallGivesItsErrorAndLeavesNoPartialFile) {
  using platform::json::Value;
  const Value v = Value::Object().add("a", Value::Integer(1));
  const std::string whole = "{\n  \"a\": 1\n}\n";
  using calls = std::vector<std::string>;
  // Also the sequence when syncEntries itself fails: it is the last call, and nothing is undone
  // after it.
  const calls written = {"create", "write", "sync", "syncEntries"};
  struct Row {
    const char* what;
    // Calls to fail, counted from 1 as they reach the seam: call 3 is the file's sync after a good
    // write, but remove after a failed one.
    std::set<int> failing;
    int err;
    const char* message;  // nullptr: written
    calls made;
    // Empty text is not the same as nullopt: in the last row the file was created, its write and
    // then its removal failed, so an empty file remains.
    std::optional<std::string> left;  // the file afterwards
  };
  // clang-format off
  const Row rows[] = {
      {"none", {}, 0, nullptr, written, whole},
      {"create", {1}, EACCES, "open /bk/x.json: permission denied",
       {"create"}, std::nullopt},
      {"write", {2}, ENOSPC, "write /bk/x.json: no space left on device",
       {"create", "write", "remove"}, std::nullopt},
      {"sync P", {3}, EIO, "sync /bk/x.json: input/output error",
       {"create", "write", "sync", "remove"}, std::nullopt},
      {"sync D", {4}, EIO, "sync /bk: input/output error", written, whole},
      {"write, then remove", {2, 3}, EIO,
       "write /bk/x.json: input/output error", {"create", "write", "remove"},
       ""},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordDir d;
    platform::fs::OpenDir real(d.dir);
    fakes::FailingDir dir(real, row.failing, row.err);
    auto r = WriteJSON(dir, "/bk/x.json", v);
    if (row.message == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), row.message);
    }
    EXPECT_EQ(dir.calls, row.made);
    EXPECT_EQ(std::filesystem::exists(d.real("/bk/x.json")),
              row.left.has_value());
    if (row.left) {
      EXPECT_EQ(ReadFile(d.real("/bk/x.json")), *row.left);
    }
  }
}

}  // namespace
}  // namespace fixturelinks
