#include "fixturelinks/link_state.hpp"

#include "fixturelinks/fixture_identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fixturelinks {
namespace {

TEST(FixtureLink, StateOfAnAvatarURLIsExact) {
  const std::string cos =
      "https://sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com";
  const std::string key =
      "/avatars/test-users/batch/0123456789abcdef0123-90002811-1.png";
  const FixtureLink link{LegacyURL("90002811-1.png"), cos + key};
  const struct {
    std::string url;
    LinkState want;
  } cases[] = {
      {"https://sorane.app/uploads/90002811-1.png", LinkState::Legacy},
      {cos + key, LinkState::New},
      {"", LinkState::Other},
      {"https://sorane.app/uploads/90002811-1.png ", LinkState::Other},
      {" https://sorane.app/uploads/90002811-1.png", LinkState::Other},
      {"https://sorane.app/uploads/90002811-1.png/", LinkState::Other},
      {"https://sorane.app/uploads//90002811-1.png", LinkState::Other},
      {"https://Sorane.app/uploads/90002811-1.png", LinkState::Other},
      {"https://sorane.app/uploads/90002811-1.PNG", LinkState::Other},
      {"http://sorane.app/uploads/90002811-1.png", LinkState::Other},
      {cos + key + " ", LinkState::Other},
      {cos + key + "?", LinkState::Other},
      {"HTTPS://sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com" + key,
       LinkState::Other},
      // Another fixture's legacy link, and each path on the other's host.
      {LegacyURL("90002812-1.png"), LinkState::Other},
      {"https://sorane.app" + key, LinkState::Other},
      {cos + "/uploads/90002811-1.png", LinkState::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link.stateOf(c.url), c.want) << "\"" << c.url << "\"";
  }
}

TEST(FixtureLink, AURLThatIsBothLinksIsLegacy) {
  // Only a hand-made before.json can name a legacy link as its new one: such
  // a link is where it started, which the check counts as legacy.
  const FixtureLink same{LegacyURL("90002811-1.png"),
                         LegacyURL("90002811-1.png")};
  EXPECT_EQ(same.stateOf(same.NewURL), LinkState::Legacy);
  EXPECT_EQ(same.stateOf(same.NewURL + "/"), LinkState::Other);
}

}  // namespace
}  // namespace fixturelinks
