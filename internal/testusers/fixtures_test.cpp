/*
 * Checks the generated profiles in three ways: chosen records against literal values, rules that
 * hold over the whole list, and the public bases that are accepted or refused. The expected texts
 * are written out here instead of being taken from the generator, so a change to a fixed text must
 * be made in both places. Avatars also serves as a reference, since the list-wide test looks up
 * each profile's picture in it by position. A few checks go down to bytes, to catch look-alike
 * punctuation or a changed source encoding.
 */
#include "testusers/fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace testusers {
namespace {

const char* const base = "https://sorane.app/uploads";
// A second copy of the generator's text, whose own constant has internal linkage and cannot be
// reached from here.
const std::string notice =
    "【测试数据】虚构资料，AI生成中国成年人头像，仅供功能测试，非真实交友用户。"
    "兴趣示例：";
// Covers a base that does not parse as well as one whose parts are not allowed.
const char* const errA =
    "public base must be an absolute HTTP(S) uploads URL without credentials, "
    "query or fragment";
const char* const errB = "non-local avatar URLs require HTTPS";

// Code points of a UTF-8 text.
size_t codePoints(const std::string& s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so counting the others counts each character once,
  // at its first byte. The comparison adds 1 or 0.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// The order is part of the contract: gender first, then picture, so picture k of gender g stands
// at index 5 * (g - 1) + k - 1.
TEST(Avatars, ListsTheTenFilesInOrder) {
  EXPECT_EQ(Avatars(), (std::vector<std::string>{
                           "90002811-1.png", "90002812-1.png", "90002813-1.png",
                           "90002814-1.png", "90002815-1.png", "90002821-1.png",
                           "90002822-1.png", "90002823-1.png", "90002824-1.png",
                           "90002825-1.png"}));
}

TEST(Generate, SampleRecords) {
  auto list = Generate(base);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 100u);
  // The rows sit where an index wraps or a table changes. Record 6 moves to the second surname
  // while the given name starts over. Record 28 has i = 27, which brings the day back to 1.
  // Records 50 and 51 lie on either side of the change of gender, where i returns to 0 and the
  // ages come from the second half of their table.
  const struct {
    int n;
    const char* publicId;
    const char* nickname;
    int64_t gender;
    const char* birthday;
    int64_t height;
    const char* cityCode;
    const char* city;
    const char* occupation;
    const char* interest;
    const char* avatarFile;
  } rows[] = {
      {1, "TESTCN000001", "测试·陈沐川", 1, "1999-01-01", 172, "310100", "上海",
       "设计师", "摄影与城市漫步", "90002811-1.png"},
      {2, "TESTCN000002", "测试·陈知远", 1, "1996-02-02", 173, "440100", "广州",
       "工程师", "阅读与咖啡", "90002812-1.png"},
      {6, "TESTCN000006", "测试·林沐川", 1, "1999-06-06", 177, "420100", "武汉",
       "设计师", "摄影与城市漫步", "90002811-1.png"},
      {28, "TESTCN000028", "测试·沈星河", 1, "2002-04-01", 175, "350200",
       "厦门", "教师", "跑步与音乐", "90002813-1.png"},
      {50, "TESTCN000050", "测试·季予安", 1, "1998-02-23", 173, "370200",
       "青岛", "产品经理", "电影与绘画", "90002815-1.png"},
      {51, "TESTCN000051", "测试·陈晚晴", 2, "2000-01-01", 160, "310100",
       "上海", "设计师", "摄影与城市漫步", "90002821-1.png"},
      {100, "TESTCN000100", "测试·季若宁", 2, "1999-02-23", 161, "370200",
       "青岛", "产品经理", "电影与绘画", "90002825-1.png"},
  };
  for (const auto& r : rows) {
    // Record numbers start at 1 and list positions at 0.
    const Profile& p = (*list)[r.n - 1];
    EXPECT_EQ(p.PublicID, r.publicId) << r.n;
    EXPECT_TRUE(p.IsTest) << r.n;
    EXPECT_EQ(p.TestBatch, "cn-adults-20260831-v1") << r.n;
    EXPECT_EQ(p.Label, "测试用户") << r.n;
    EXPECT_EQ(p.Nickname, r.nickname) << r.n;
    EXPECT_EQ(p.Gender, r.gender) << r.n;
    EXPECT_EQ(p.Birthday, r.birthday) << r.n;
    EXPECT_EQ(p.Height, r.height) << r.n;
    EXPECT_EQ(p.CityCode, r.cityCode) << r.n;
    EXPECT_EQ(p.City, r.city) << r.n;
    EXPECT_EQ(p.Occupation, r.occupation) << r.n;
    // The whole text is compared, so anything extra between the notice, the interest and the
    // closing full stop fails.
    EXPECT_EQ(p.Bio, notice + r.interest + "。") << r.n;
    EXPECT_EQ(p.AvatarFile, r.avatarFile) << r.n;
    EXPECT_EQ(p.Avatar, std::string(base) + "/" + r.avatarFile) << r.n;
  }
}

TEST(Generate, FixedTextsAreExactBytes) {
  // The notice, with its full-width punctuation (U+3010, U+3011, U+FF0C,
  // U+3002, U+FF1A), and the nickname prefix with U+00B7.
  EXPECT_EQ(notice.size(), 125u);
  // Of the 43 characters, 41 take three bytes each and the letters "AI" take one each: 41 * 3 + 2
  // = 125.
  EXPECT_EQ(codePoints(notice), 43u);
  EXPECT_EQ(notice.substr(0, 3), "\xe3\x80\x90");
  EXPECT_EQ(notice.substr(notice.size() - 3), "\xef\xbc\x9a");
  auto list = Generate(base);
  ASSERT_TRUE(list.ok());
  const Profile& p = list->front();
  // The prefix is eight bytes: two characters of three bytes and the middle dot of two. Another
  // dot of similar look would have different bytes.
  EXPECT_EQ(p.Nickname.substr(0, 8), "\xe6\xb5\x8b\xe8\xaf\x95\xc2\xb7");
  EXPECT_EQ(p.Label, "\xe6\xb5\x8b\xe8\xaf\x95\xe7\x94\xa8\xe6\x88\xb7");
  EXPECT_EQ(p.Bio.substr(0, notice.size()), notice);
  EXPECT_EQ(p.Bio.substr(p.Bio.size() - 3), "\xe3\x80\x82");
}

// Recomputes gender and index from the list position alone, so a profile that is out of place
// fails even when its own fields agree with each other.
TEST(Generate, ListWideInvariants) {
  auto list = Generate(base);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 100u);
  const std::vector<std::string> avatars = Avatars();
  std::set<std::string> ids, nicknames;
  std::map<std::string, int> perAvatar;
  for (size_t k = 0; k < list->size(); ++k) {
    const Profile& p = (*list)[k];
    const int g = k < 50 ? 1 : 2;
    const int i = static_cast<int>(k % 50);
    ids.insert(p.PublicID);
    nicknames.insert(p.Nickname);
    ++perAvatar[p.AvatarFile];
    EXPECT_EQ(p.Gender, g) << k;
    // Each group of five in the avatar list belongs to one gender, and i % 5 walks through it.
    // Position 57 has g = 2 and i = 7, which gives index 5 + 2 = 7.
    EXPECT_EQ(p.AvatarFile, avatars[5 * (g - 1) + i % 5]) << k;
    // The twelve steps of i % 12 fill each range exactly, and the offset of 12 for gender 1 makes
    // the ranges adjoin without overlapping.
    if (g == 1) {
      EXPECT_TRUE(p.Height >= 172 && p.Height <= 183) << k;
    } else {
      EXPECT_TRUE(p.Height >= 160 && p.Height <= 171) << k;
    }
    // The fixed offsets rely on the "YYYY-MM-DD" layout with its zero padding; stoi reads "02" as
    // decimal 2.
    const int month = std::stoi(p.Birthday.substr(5, 2));
    const int day = std::stoi(p.Birthday.substr(8, 2));
    EXPECT_EQ(p.Birthday.size(), 10u) << k;
    EXPECT_TRUE(month >= 1 && month <= 6) << k;
    EXPECT_TRUE(day >= 1 && day <= 27) << k;
    EXPECT_EQ(p.CityCode.size(), 6u) << k;
  }
  // A set drops duplicates, so its size equals the list's only when all values differ.
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(nicknames.size(), 100u);
  // Text order matches number order because the number is padded to six digits. Without the
  // padding "TESTCN100" would sort before "TESTCN2".
  EXPECT_EQ(*ids.begin(), "TESTCN000001");
  EXPECT_EQ(*ids.rbegin(), "TESTCN000100");
  ASSERT_EQ(perAvatar.size(), 10u);
  // Each gender has 50 profiles for 5 pictures, so each picture serves ten of them.
  for (const auto& [file, count] : perAvatar) EXPECT_EQ(count, 10) << file;

  // Pure: the same input gives the same list.
  auto again = Generate(base);
  ASSERT_TRUE(again.ok());
  for (size_t k = 0; k < list->size(); ++k) {
    EXPECT_EQ((*again)[k].Nickname, (*list)[k].Nickname);
    EXPECT_EQ((*again)[k].Avatar, (*list)[k].Avatar);
  }
}

TEST(Generate, ValidatesThePublicBase) {
  const struct {
    const char* base;
    const char* avatarPrefix;  // nullptr: refused
    // Set exactly when avatarPrefix is null.
    const char* error;
  } cases[] = {
      {"https://sorane.app/uploads", "https://sorane.app/uploads/", nullptr},
      {"https://sorane.app/uploads/", "https://sorane.app/uploads/", nullptr},
      {"https://sorane.app/uploads///", "https://sorane.app/uploads/", nullptr},
      {"HTTPS://sorane.app/uploads", "https://sorane.app/uploads/", nullptr},
      {"https://cdn.example.com", "https://cdn.example.com/", nullptr},
      {"https://cdn.example.com/media/x", "https://cdn.example.com/media/x/",
       nullptr},
      {"https://cdn.example.com:8443/u", "https://cdn.example.com:8443/u/",
       nullptr},
      {"http://127.0.0.1/uploads", "http://127.0.0.1/uploads/", nullptr},
      {"http://127.0.0.1:8080/uploads", "http://127.0.0.1:8080/uploads/",
       nullptr},
      {"http://localhost/uploads", "http://localhost/uploads/", nullptr},
      {"http://localhost:3000/", "http://localhost:3000/", nullptr},
      {"http://[::1]/uploads", "http://[::1]/uploads/", nullptr},
      {"http://[::1]:9000/uploads", "http://[::1]:9000/uploads/", nullptr},
      // A bare "?" or "#" leaves the query or fragment empty.
      {"https://sorane.app/uploads?", "https://sorane.app/uploads/", nullptr},
      {"https://sorane.app/uploads#", "https://sorane.app/uploads/", nullptr},
      {"http://127.0.0.2/uploads", nullptr, errB},
      {"http://LOCALHOST/uploads", nullptr, errB},
      {"http://sorane.app/uploads", nullptr, errB},
      {"http://[::2]/uploads", nullptr, errB},
      {"", nullptr, errA},
      {"/", nullptr, errA},
      {"///", nullptr, errA},
      {"https://", nullptr, errA},
      {"https://:443/uploads", nullptr, errA},
      {"https://user@sorane.app/uploads", nullptr, errA},
      {"https://user:pw@sorane.app/uploads", nullptr, errA},
      {"http://user@localhost/uploads", nullptr, errA},
      {"https://sorane.app/uploads?x=1", nullptr, errA},
      {"https://sorane.app/uploads#top", nullptr, errA},
      {"/uploads", nullptr, errA},
      {"uploads", nullptr, errA},
      {"//sorane.app/uploads", nullptr, errA},
      {"ftp://sorane.app/uploads", nullptr, errA},
      {"file:///srv/uploads", nullptr, errA},
      {"https:sorane.app/uploads", nullptr, errA},
      {"https://sorane.app/up\nloads", nullptr, errA},
  };
  for (const auto& c : cases) {
    auto list = Generate(c.base);
    if (c.avatarPrefix == nullptr) {
      ASSERT_FALSE(list.ok()) << c.base;
      EXPECT_EQ(list.error().message(), c.error) << c.base;
      // The parser's own error must not be attached, so callers see the fixed message alone.
      EXPECT_EQ(list.error().cause(), nullptr) << c.base;
      // A refused base has no list to look at, and the checks below would read one.
      continue;
    }
    ASSERT_TRUE(list.ok()) << c.base << ": " << list.error().message();
    ASSERT_EQ(list->size(), 100u) << c.base;
    // Every profile is checked, since each one joins the base and its file name anew.
    for (const Profile& p : *list) {
      EXPECT_EQ(p.Avatar, c.avatarPrefix + p.AvatarFile) << c.base;
    }
  }
}

// A space in the base is accepted and comes out as "%20", so the stored avatar address can be used
// as a URL without further escaping.
TEST(Generate, WritesThePathInNormalForm) {
  auto list = Generate("https://sorane.app/up loads");
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ(list->front().Avatar,
            "https://sorane.app/up%20loads/90002811-1.png");
}

}  // namespace
}  // namespace testusers
