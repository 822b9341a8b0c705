/*
 * Builds one hundred test profiles from fixed tables and a running index, using neither clock nor
 * random numbers, so equal bases give equal lists. Generate first has the public base checked and
 * put in normal form, and returns the error before making a profile if the base is refused. The
 * avatar names in the profiles and in the list from Avatars come from one helper, which keeps the
 * two in step. Changing a table entry or its position changes the published profiles.
 */
#include "testusers/fixtures.hpp"

#include "platform/url/url.hpp"

#include <cstdio>

namespace testusers {
namespace {

// Chosen by i / 5 while the given name is chosen by i % 5, so the 50 pairs within one gender are
// all different.
constexpr const char* surnames[10] = {"陈", "林", "周", "许", "苏",
                                      "沈", "陆", "顾", "方", "季"};
// Indexed by gender code - 1.
constexpr const char* givenNames[2][5] = {
    {"沐川", "知远", "星河", "景行", "予安"},
    {"晚晴", "知夏", "语桐", "清禾", "若宁"},
};
// Entries 0 to 4 serve gender 1, entries 5 to 9 gender 2.
constexpr int ages[10] = {27, 30, 24, 33, 28, 26, 29, 24, 32, 27};
struct city {
  const char* code;
  const char* name;
};
// Code and name sit in one entry and are read with the same index, so they cannot drift apart.
constexpr city cities[10] = {
    {"310100", "上海"}, {"440100", "广州"}, {"440300", "深圳"},
    {"330100", "杭州"}, {"510100", "成都"}, {"420100", "武汉"},
    {"320100", "南京"}, {"350200", "厦门"}, {"610100", "西安"},
    {"370200", "青岛"},
};
constexpr const char* occupations[5] = {"设计师", "工程师", "教师", "摄影师",
                                        "产品经理"};
constexpr const char* interests[5] = {"摄影与城市漫步", "阅读与咖啡",
                                      "跑步与音乐", "旅行与美食", "电影与绘画"};

constexpr const char* nicknamePrefix = "测试·";
constexpr const char* bioNotice =
    "【测试数据】虚构资料，AI生成中国成年人头像，仅供功能测试，非真实交友用户。"
    "兴趣示例：";
constexpr const char* bioEnd = "。";
constexpr const char* label = "测试用户";
// The fixture profiles' birthdays count back from this fixed year, not from
// today, so that they never change.
constexpr int referenceYear = 2026;

constexpr const char* errBase =
    "public base must be an absolute HTTP(S) uploads URL without credentials, "
    "query or fragment";
constexpr const char* errLocal = "non-local avatar URLs require HTTPS";

// Gender 1 and picture 3 give "90002813-1.png". With single digits the name has 14 characters,
// well inside the buffer.
std::string avatarFile(int gender, int picture) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "900028%d%d-1.png", gender, picture);
  return buf;
}

// The base text for every avatar URL: the public base without its trailing
// slashes, proven to be an absolute http(s) URL, written in normal form.
platform::error::Result<std::string> avatarBase(std::string_view publicBase) {
  while (!publicBase.empty() && publicBase.back() == '/') {
    publicBase.remove_suffix(1);
  }
  auto parsed = platform::url::Parse(publicBase);
  if (!parsed.ok()) return platform::error::Error(errBase);
  const platform::url::Url& u = *parsed;
  // Without port and brackets, "[::1]:9000" can be compared simply as "::1".
  const std::string host = platform::url::Hostname(u);
  if (host.empty() || u.hasUserinfo || !u.query.empty() ||
      !u.fragment.empty() || (u.scheme != "http" && u.scheme != "https")) {
    return platform::error::Error(errBase);
  }
  // Plain HTTP is only for a server on this machine.
  if (u.scheme == "http" && host != "127.0.0.1" && host != "localhost" &&
      host != "::1") {
    return platform::error::Error(errLocal);
  }
  return platform::url::String(u);
}

}  // namespace

std::vector<std::string> Avatars() {
  std::vector<std::string> names;
  names.reserve(10);
  for (int g = 1; g <= 2; ++g) {
    for (int k = 1; k <= 5; ++k) names.push_back(avatarFile(g, k));
  }
  return names;
}

platform::error::Result<std::vector<Profile>> Generate(
    const std::string& publicBase) {
  auto base = avatarBase(publicBase);
  if (!base.ok()) return base.error();
  std::vector<Profile> out;
  out.reserve(100);
  for (int g = 1; g <= 2; ++g) {
    for (int i = 0; i < 50; ++i) {
      // Runs from 1 to 50 for gender 1 and from 51 to 100 for gender 2.
      const int n = 50 * (g - 1) + i + 1;
      Profile p;
      char buf[32];
      std::snprintf(buf, sizeof buf, "TESTCN%06d", n);
      p.PublicID = buf;
      p.IsTest = true;
      p.TestBatch = Batch;
      p.Label = label;
      p.Nickname = std::string(nicknamePrefix) + surnames[i / 5] +
                   givenNames[g - 1][i % 5];
      p.Gender = g;
      // For i = 27 and gender 1 this gives 2026 - 24, month 27 % 6 + 1 and day 27 % 27 + 1:
      // "2002-04-01". Days stop at 27, so every month can hold them. The buffer is free for reuse
      // because PublicID has its own copy.
      std::snprintf(buf, sizeof buf, "%d-%02d-%02d",
                    referenceYear - ages[5 * (g - 1) + i % 5], i % 6 + 1,
                    i % 27 + 1);
      p.Birthday = buf;
      // Gives 160 to 171 for gender 2 and 172 to 183 for gender 1.
      p.Height = 160 + i % 12 + (g == 1 ? 12 : 0);
      p.CityCode = cities[i % 10].code;
      p.City = cities[i % 10].name;
      p.Occupation = occupations[i % 5];
      p.Bio = std::string(bioNotice) + interests[i % 5] + bioEnd;
      p.AvatarFile = avatarFile(g, i % 5 + 1);
      p.Avatar = *base + "/" + p.AvatarFile;
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace testusers
