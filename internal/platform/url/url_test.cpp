/*
 * Checks URL parsing and writing against tables of inputs and expected results. The Parse tests
 * compare the fields of accepted text and make sure that malformed text is refused; the String
 * tests cover the normal form, reading it back, and paths changed after parsing. The last test
 * sets the host field directly, so it exercises Hostname and Port without Parse.
 */
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::url {
namespace {

// The cases mark the edges of the grammar: an "@" with nothing before it still sets hasUserinfo, a
// bare "?" or "#" leaves no trace, and "https:host" has a scheme but no authority, so "host" is
// its path. For "rel/a%2Fb" the decoded and raw paths differ.
TEST(Parse, SplitsTheParts) {
  const struct {
    const char* in;
    const char* scheme;
    bool authority;
    bool userinfo;
    const char* host;
    const char* path;
    const char* rawPath;
    const char* query;
    const char* fragment;
  } cases[] = {
      {"https://b.cos.x.myqcloud.com/", "https", true, false,
       "b.cos.x.myqcloud.com", "/", "/", "", ""},
      {"HTTPS://Host.Example:8443/a%20b/c?x=1&y#frag", "https", true, false,
       "Host.Example:8443", "/a b/c", "/a%20b/c", "x=1&y", "frag"},
      {"https://user:pw@h/p", "https", true, true, "h", "/p", "/p", "", ""},
      {"https://@h", "https", true, true, "h", "", "", "", ""},
      {"https://:@h", "https", true, true, "h", "", "", "", ""},
      {"https://h?", "https", true, false, "h", "", "", "", ""},
      {"https://h#", "https", true, false, "h", "", "", "", ""},
      {"https://h:", "https", true, false, "h:", "", "", "", ""},
      {"https://[::1]:80/x", "https", true, false, "[::1]:80", "/x", "/x", "",
       ""},
      {"http://[fe80::1%25eth0]/", "http", true, false, "[fe80::1%25eth0]", "/",
       "/", "", ""},
      {"http://[v1.a:b]", "http", true, false, "[v1.a:b]", "", "", "", ""},
      {"http://[::ffff:1.2.3.4]", "http", true, false, "[::ffff:1.2.3.4]", "",
       "", "", ""},
      {"https://", "https", true, false, "", "", "", "", ""},
      {"https:///p", "https", true, false, "", "/p", "/p", "", ""},
      {"https:host", "https", false, false, "", "host", "host", "", ""},
      {"//h/p", "", true, false, "h", "/p", "/p", "", ""},
      {"/uploads/a.png", "", false, false, "", "/uploads/a.png",
       "/uploads/a.png", "", ""},
      {"rel/a%2Fb", "", false, false, "", "rel/a/b", "rel/a%2Fb", "", ""},
      {"", "", false, false, "", "", "", "", ""},
      {"https://h/a b/\xe5\x9b\xbe", "https", true, false, "h",
       "/a b/\xe5\x9b\xbe", "/a b/\xe5\x9b\xbe", "", ""},
      {"https://h/p?q#f?g#h", "https", true, false, "h", "/p", "/p", "q",
       "f?g#h"},
      {"https://h!$&'()*+,;=x-._~%41/", "https", true, false,
       "h!$&'()*+,;=x-._~%41", "/", "/", "", ""},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    // An assertion, since r-> below needs a value; a failure ends the test, and the later cases do
    // not run.
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->scheme, c.scheme) << c.in;
    EXPECT_EQ(r->hasAuthority, c.authority) << c.in;
    EXPECT_EQ(r->hasUserinfo, c.userinfo) << c.in;
    EXPECT_EQ(r->host, c.host) << c.in;
    EXPECT_EQ(r->path, c.path) << c.in;
    EXPECT_EQ(r->rawPath, c.rawPath) << c.in;
    EXPECT_EQ(r->query, c.query) << c.in;
    EXPECT_EQ(r->fragment, c.fragment) << c.in;
  }
}

// The IPv6 cases sit just past the limits: nine groups, seven without "::", five digits in a
// group, a second "::". Non-ASCII bytes are refused in the host, though a path may hold them.
TEST(Parse, RefusesMalformedText) {
  const char* cases[] = {
      "https://h/\x01",
      "https://h/\x7f",
      "https://h/a\tb",
      "https://h\r\n/",
      "https://h/%",
      "https://h/%4",
      "https://h/%zz",
      "https://h?%g0",
      "https://h#%",
      "https://h:80x",
      "https://h:-1",
      "https://h:1:2",
      "https://h o/",
      "https://h%/",
      "https://h<x>/",
      "https://h\xe5\x9b\xbe/",
      "https://[::1/",
      "https://[::1]x/",
      "https://[::1]:a/",
      "https://[1.2.3.4]/",
      "https://[::1::2]/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[1:2:3:4:5:6:7]/",
      "https://[12345::]/",
      "https://[::1%eth0]/",
      "https://[v.x]/",
      "https://a@b@h/",
      "https://u s@h/",
      "1abc:foo",
      ":foo",
  };
  for (const char* c : cases) {
    auto r = Parse(c);
    EXPECT_FALSE(r.ok()) << c;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message().find(c), std::string::npos);
    }
  }
  // Looks like a host and port but has the form of a scheme and a path: "localhost" starts with a
  // letter, unlike "1abc" above.
  auto scheme = Parse("localhost:8080");
  ASSERT_TRUE(scheme.ok());
  EXPECT_EQ(scheme->scheme, "localhost");
  EXPECT_EQ(scheme->path, "8080");
}

// Valid escapes stay as written, even "%2f" in lower case and the needless "%41". One character
// that must be escaped makes String encode the whole decoded path afresh, as in "/a%20b c".
TEST(String, WritesTheNormalForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"HTTPS://Bucket.Example/uploads", "https://Bucket.Example/uploads"},
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/a%20b", "https://h/a%20b"},
      {"https://h/a%2fb", "https://h/a%2fb"},  // "/" kept escaped as written
      {"https://h/%41", "https://h/%41"},
      {"https://h/\xe5\x9b\xbe", "https://h/%E5%9B%BE"},
      {"https://h/a%20b c", "https://h/a%20b%20c"},
      {"https://h/!$&'()*+,;=:@-._~", "https://h/!$&'()*+,;=:@-._~"},
      {"https://h/a\"<>\\^`{|}", "https://h/a%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://h?", "https://h"},
      {"https://h/#", "https://h/"},
      {"https://u:p@h:8443/x?q=1#f", "https://u:p@h:8443/x?q=1#f"},
      {"https://@h", "https://@h"},
      {"https://h?a b", "https://h?a%20b"},
      {"https://[::1]:80", "https://[::1]:80"},
      {"/x/y", "/x/y"},
      {"rel", "rel"},
      {"./a:b", "./a:b"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(String(*r), c.out) << c.in;
    // Only the decoded path has to survive the round trip; rawPath may differ, as "/a b" comes
    // back as "/a%20b".
    auto again = Parse(String(*r));
    ASSERT_TRUE(again.ok()) << c.in;
    EXPECT_EQ(again->path, r->path) << c.in;
  }
}

TEST(String, EscapesAChangedPath) {
  auto r = Parse("https://h/old%2Fpath");
  ASSERT_TRUE(r.ok());
  // rawPath still holds "/old%2Fpath", which no longer decodes to path, so String must ignore it.
  r->path = "";
  EXPECT_EQ(String(*r), "https://h");
  r->path = "/new dir/%";
  EXPECT_EQ(String(*r), "https://h/new%20dir/%25");
  r->path = "rel";
  r->rawPath = "";
  EXPECT_EQ(String(*r), "https://h/rel");

  // With neither scheme nor authority, "a:b" would read back as the scheme "a", and "//x" as the
  // host "x"; the prefixes "./" and "/." prevent that.
  Url bare;
  bare.path = "a:b";
  EXPECT_EQ(String(bare), "./a:b");
  bare.path = "//x";
  EXPECT_EQ(String(bare), "/.//x");
}

// The bracketed cases show that a colon inside an IP literal does not count as the one before the
// port. "h:" and "h" both give an empty port.
TEST(HostnameAndPort, SplitAtTheLastColon) {
  const struct {
    const char* host;
    const char* hostname;
    const char* port;
  } cases[] = {
      {"h", "h", ""},        {"h:443", "h", "443"},
      {"h:", "h", ""},       {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""}, {"[::1]:8080", "::1", "8080"},
      {"[::]", "::", ""},    {"", "", ""},
  };
  for (const auto& c : cases) {
    Url u;
    u.host = c.host;
    EXPECT_EQ(Hostname(u), c.hostname) << c.host;
    EXPECT_EQ(Port(u), c.port) << c.host;
  }
}

}  // namespace
}  // namespace platform::url
