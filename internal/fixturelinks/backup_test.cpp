/*
 * Checks the record parsers and the file reader against a generated before.json that is valid
 * until a test edits it. record() builds one entry for each seeded fixture user, applies the edit
 * and serialises the result. The parser tests pass that text in directly, while the
 * readBeforeRecordTest cases put it in a temporary directory and read it through a directory
 * descriptor. Error messages are compared in full, so rewording one in the code means changing it
 * here too.
 */
#include "fixturelinks/backup.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/json/json.hpp"

#include "tests/fakes/files.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fixturelinks {
namespace {

using fakes::TempDir;
using platform::json::Value;

// One replacement as the migration writes it; fields can be dropped or
// replaced to make the edited records of the tests.
struct entry {
  // Holding JSON values instead of C++ types lets a case store the wrong kind, such as an id that
  // is the text "5" or a newUrl that is true.
  Value id = Value::Integer(0);
  Value publicId = Value::String("");
  Value oldUrl = Value::String("");
  Value newUrl = Value::String("");
};

// The public id makes the URL differ from user to user: TESTCN000003 gives a path ending in
// cn-adults-20260831-v1/TESTCN000003.png.
std::string newURL(const support::SeedUser& u) {
  return "https://avatars.sorane.test/avatars/test-users/"
         "cn-adults-20260831-v1/" +
         *u.publicId + ".png";
}

// The before.json of a completed first apply, with edit applied to its
// replacements first.
std::string record(
    const std::function<void(std::vector<entry>&)>& edit = nullptr) {
  // The unedited record passes the strict parser only because the seeded users come in ascending
  // id and each avatarUrl is the legacy URL for its public id.
  std::vector<entry> entries;
  for (const support::SeedUser& u : support::FixtureUsers()) {
    entries.push_back({Value::Integer(u.id), Value::String(*u.publicId),
                       Value::String(*u.avatarUrl), Value::String(newURL(u))});
  }
  // The edit must run before the list is built, as the list is made from the entries' values. An
  // empty std::function tests false, so a call without an argument leaves the record valid.
  if (edit) edit(entries);
  Value list = Value::Array();
  for (entry& e : entries) {
    list.push(Value::Object()
                  .add("id", e.id)
                  .add("publicId", e.publicId)
                  .add("oldUrl", e.oldUrl)
                  .add("newUrl", e.newUrl));
  }
  auto text = platform::json::Indented(Value::SortedObject({
      {"batch", Value::String("cn-adults-20260831-v1")},
      {"bucket", Value::String("sorane-avatars-1250000000")},
      {"objects", Value::Array()},
      {"replacements", std::move(list)},
  }));
  return text.ok() ? *text + "\n" : "";
}

TEST(parseBeforeRecord, TakesTheLegacyURLFromTheFixtureDefinition) {
  auto links = ParseBeforeRecord(record());
  ASSERT_TRUE(links.ok()) << links.error().message();
  ASSERT_EQ(links->size(), 100u);
  const auto users = support::FixtureUsers();
  // Comparing by index also checks that the parser keeps the record's order.
  for (size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ((*links)[i].ID, users[i].id);
    EXPECT_EQ((*links)[i].PublicID, *users[i].publicId);
    EXPECT_EQ((*links)[i].LegacyURL, *users[i].avatarUrl);
    EXPECT_EQ((*links)[i].NewURL, newURL(users[i]));
  }
}

TEST(parseEarlierRecord, ReadsARerunThatFoundLinksSwitched) {
  // A rerun's record: profile 2 already at its new URL when it planned.
  const std::string rerun =
      record([](std::vector<entry>& e) { e[1].oldUrl = e[1].newUrl; });
  // The same text goes through both parsers, so the flag passed to parseRecord is the only thing
  // that can change the outcome.
  auto strict = ParseBeforeRecord(rerun);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message(),
            "profile 2 has an oldUrl that is not its legacy URL");
  auto earlier = ParseEarlierRecord(rerun);
  ASSERT_TRUE(earlier.ok()) << earlier.error().message();
  EXPECT_EQ(earlier->Bucket, "sorane-avatars-1250000000");
  ASSERT_EQ(earlier->Links.size(), 100u);
  // The neighbouring link is still at its legacy URL, which shows that AlreadyNew is decided for
  // each link and not for the whole record.
  EXPECT_FALSE(earlier->Links[0].AlreadyNew);
  EXPECT_TRUE(earlier->Links[1].AlreadyNew);
  // Any other oldUrl stays refused.
  auto edited = ParseEarlierRecord(record([](std::vector<entry>& e) {
    // Ids start at 1 in the seeded users, so index 3 is profile 4 in the message.
    e[3].oldUrl = Value::String("https://sorane.app/uploads/other.png");
  }));
  ASSERT_FALSE(edited.ok());
  EXPECT_EQ(edited.error().message(),
            "profile 4 has an oldUrl that is not its legacy URL");
}

TEST(parseEarlierRecord, ANewURLThatIsTheLegacyURLPlansNoSwitch) {
  // A hand-made record: profile 3 is to move to the link it already has.
  const std::string same =
      record([](std::vector<entry>& e) { e[2].newUrl = e[2].oldUrl; });
  // The strict parser accepts this record because oldUrl still equals the legacy URL. It leaves
  // AlreadyNew false, even for a link with nothing to switch.
  auto strict = ParseBeforeRecord(same);
  ASSERT_TRUE(strict.ok()) << strict.error().message();
  EXPECT_EQ((*strict)[2].NewURL, (*strict)[2].LegacyURL);
  EXPECT_FALSE((*strict)[2].AlreadyNew);
  auto earlier = ParseEarlierRecord(same);
  ASSERT_TRUE(earlier.ok()) << earlier.error().message();
  EXPECT_FALSE(earlier->Links[1].AlreadyNew);
  EXPECT_TRUE(earlier->Links[2].AlreadyNew);
}

TEST(parseBeforeRecord, RefusesEveryEditedRecord) {
  using edit = std::function<void(std::vector<entry>&)>;
  // Each text is complete before the loop starts, and error is the whole message expected. Where a
  // text has more than one fault, the check that parseRecord makes first decides: the record with
  // the extra key "x" also has no replacements, but is refused for its keys before they are
  // counted.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"broken JSON", record().substr(0, 200), "invalid JSON at offset 200"},
      {"not an object", "[]", "not a migration backup record"},
      {"another batch",
       [] {
         std::string t = record();
         // 21 is the length of the batch name. find stops at the first match, the "batch" member,
         // so the batch name inside the new URLs stays as it was.
         t.replace(t.find("cn-adults-20260831-v1"), 21,
                   "cn-adults-20260831-v2");
         return t;
       }(),
       "batch is not cn-adults-20260831-v1"},
      {"a key more",
       "{\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"b\","
       "\"objects\":[],\"replacements\":[],\"x\":1}",
       "not a migration backup record"},
      {"no bucket",
       "{\"batch\":\"cn-adults-20260831-v1\",\"objects\":[],"
       "\"replacements\":[]}",
       "not a migration backup record"},
      {"one replacement less",
       record(edit([](std::vector<entry>& e) { e.pop_back(); })),
       "expected 100 replacements; found 99"},
      {"one replacement more",
       record(edit([](std::vector<entry>& e) { e.push_back(e.back()); })),
       "expected 100 replacements; found 101"},
      {"id as text", record(edit([](std::vector<entry>& e) {
         e[4].id = Value::String("5");
       })),
       "replacement 5 is not an object of id, publicId, oldUrl and newUrl"},
      {"url as a boolean", record(edit([](std::vector<entry>& e) {
         e[0].newUrl = Value::Bool(true);
       })),
       "replacement 1 is not an object of id, publicId, oldUrl and newUrl"},
      {"ids out of order",
       record(edit([](std::vector<entry>& e) { std::swap(e[10], e[11]); })),
       "replacements are not in ascending id at profile 11"},
      {"a foreign public id", record(edit([](std::vector<entry>& e) {
         // This id has the form of a fixture id but is not one. The lookup comes before the oldUrl
         // check, so the unchanged oldUrl plays no part.
         e[2].publicId = Value::String("TESTCN000101");
       })),
       "profile 3 has no fixture public id"},
      {"a public id twice", record(edit([](std::vector<entry>& e) {
         e[3].publicId = Value::String("TESTCN000003");
         // Copying the oldUrl as well keeps the entry consistent with its borrowed public id,
         // leaving the repeat as its only fault. Without this line the case would still be refused
         // if the repeat check were lost, only with another message.
         e[3].oldUrl = e[2].oldUrl;
       })),
       "profile 4 repeats public id TESTCN000003"},
      {"oldUrl edited", record(edit([](std::vector<entry>& e) {
         e[6].oldUrl = Value::String("https://evil.example/x.png");
       })),
       "profile 7 has an oldUrl that is not its legacy URL"},
      {"oldUrl of another fixture file",
       record(edit([](std::vector<entry>& e) { e[0].oldUrl = e[1].oldUrl; })),
       "profile 1 has an oldUrl that is not its legacy URL"},
      {"a later run's record (oldUrl is the new URL)",
       record(edit([](std::vector<entry>& e) {
         // All the entries are changed, but parsing stops at the first, so the message names
         // profile 1.
         for (entry& x : e) x.oldUrl = x.newUrl;
       })),
       "profile 1 has an oldUrl that is not its legacy URL"},
      {"newUrl over http", record(edit([](std::vector<entry>& e) {
         e[8].newUrl = Value::String("http://avatars.sorane.test/a.png");
       })),
       "profile 9 has a newUrl that is not an https URL"},
      {"newUrl relative", record(edit([](std::vector<entry>& e) {
         e[8].newUrl = Value::String("/avatars/a.png");
       })),
       "profile 9 has a newUrl that is not an https URL"},
      {"newUrl with a login", record(edit([](std::vector<entry>& e) {
         e[8].newUrl = Value::String("https://u:p@avatars.sorane.test/a.png");
       })),
       "profile 9 has a newUrl that is not an https URL"},
  };
  for (const auto& c : cases) {
    auto links = ParseBeforeRecord(c.text);
    // The error may be read only after a failure. An ASSERT ends the whole test, so a record
    // accepted by mistake also keeps the later cases from running, while a wrong message does not.
    ASSERT_FALSE(links.ok()) << c.name;
    EXPECT_EQ(links.error().message(), c.error) << c.name;
  }
}

class readBeforeRecordTest : public ::testing::Test {
 protected:
  // Opens the directory anew for each call. The temporary passed to ReadBeforeRecord lives until
  // the end of the full expression, so it outlasts the read.
  platform::common::Fd dir() const {
    return platform::common::Fd(
        ::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string real(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  TempDir tmp_;
  // Differs on purpose from the real location: a message that shows this path proves that the
  // reader words its errors from the argument, while the file itself is found through the
  // descriptor.
  const std::string path_ = "/www/backup/sorane-cos-avatars-x/before.json";
};

TEST_F(readBeforeRecordTest, ReadsARegularFile) {
  tmp_.write("before.json", record());
  auto links = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_TRUE(links.ok()) << links.error().message();
  EXPECT_EQ(links->size(), 100u);
}

TEST_F(readBeforeRecordTest, RefusesWhatIsNotABoundedRegularFile) {
  tmp_.write("elsewhere.json", record());
  // The link leads to a valid record, so following it would make the read succeed.
  ASSERT_EQ(
      ::symlink(real("elsewhere.json").c_str(), real("before.json").c_str()),
      0);
  auto link = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message(),
            path_ + " is not a regular file; database links unchanged");

  // Each step removes its before.json so that the next can create another kind of file under the
  // same name.
  ASSERT_EQ(::unlink(real("before.json").c_str()), 0);
  auto missing = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "open " + path_ +
                ": no such file or directory; database links unchanged");

  // A directory is not refused as a symbolic link would be at the open; the message comes from the
  // check for a regular file.
  ASSERT_EQ(::mkdir(real("before.json").c_str(), 0700), 0);
  auto directory = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(),
            path_ + " is not a regular file; database links unchanged");
  ASSERT_EQ(::rmdir(real("before.json").c_str()), 0);

  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(real("before.json").c_str(), 0600), 0);
  auto fifo = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(),
            path_ + " is not a regular file; database links unchanged");
  ASSERT_EQ(::unlink(real("before.json").c_str()), 0);

  std::string big = record();
  // Pads the record to 1048577 bytes, one over the limit. The record must be shorter than that, or
  // the unsigned subtraction would wrap.
  big.append(MaxBeforeRecordBytes + 1 - big.size(), ' ');
  tmp_.write("before.json", big);
  auto large = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message(),
            path_ + " is larger than 1048576 bytes; database links unchanged");

  // Trailing white space up to the limit is still one valid document.
  big.pop_back();
  ASSERT_EQ(::unlink(real("before.json").c_str()), 0);
  tmp_.write("before.json", big);
  // The text is now exactly 1048576 bytes, which shows that the limit itself is allowed.
  EXPECT_TRUE(ReadBeforeRecord(dir(), path_, LinksUnchanged).ok());
}

TEST_F(readBeforeRecordTest, NamesTheFileBeforeTheReason) {
  // The text ends after one byte, hence offset 1 in the message.
  tmp_.write("before.json", "{");
  auto links = ReadBeforeRecord(dir(), path_, LinksUnchanged);
  ASSERT_FALSE(links.ok());
  EXPECT_EQ(links.error().message(),
            path_ + ": invalid JSON at offset 1; database links unchanged");
  // The wrapped message must still carry the parser's own error as its cause.
  ASSERT_NE(links.error().cause(), nullptr);
}

}  // namespace
}  // namespace fixturelinks
