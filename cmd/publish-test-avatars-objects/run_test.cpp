// run() in-process on fakes: the object client and the signing transport
// over a fake transport that answers each request from the row of a table,
// so that every answer the object store can give to one object is seen
// once: what the publisher decides, what it prints, and which requests it
// sends. And the transport itself: whatever is asked, only the batch's
// reads and public-read grants go out.
#include "cmd/publish-test-avatars-objects/run.hpp"

#include "cmd/publish-test-avatars-objects/transport.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/constants.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"
#include "platform/json/parse.hpp"
#include "platform/url/url.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/testbed/fake_world.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace publish {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using platform::http::Request;
using platform::http::Response;
namespace fl = fixturelinks;

constexpr const char* bucket = "sorane-avatars-1250000000";
constexpr const char* bucketHost = fakes::BucketURL;
// Must not begin with bucketHost: methodsFor tells signed requests from public ones by that prefix
// alone.
constexpr const char* publicBase = "https://cdn.sorane.test";
// As the run sees it, below its root. On disk the directory lies under tmp.path(), which the tests
// put in front when they look for the record.
constexpr const char* backupDir = "/www/backup/sorane-cos-avatars-run1";

using answer = platform::error::Result<Response>;

// The answers for the first asset's image; every other object is absent.
// An unset answer is one the row expects never to be asked.
struct answers {
  // The functions receive the image's true bytes, so a row can serve them unchanged, cut them or
  // add to them. Calling one that is unset throws std::bad_function_call.
  std::function<answer(const std::string& data)> lookup;
  std::function<answer(const std::string& data)> before;  // public URL
  std::optional<answer> acl;
  std::function<answer(const std::string& data)> after;  // public URL again
};

// A world ready for a run: avatars and backup directory on disk, storage settings in the scripted
// database, and the assets loaded once more so that the tests know the keys, URLs and bytes the
// run will work with.
struct fakePublish : support::FakeWorld {
  fakePublish() {
    support::WriteFixtureAvatars(tmp.path() + "/media");
    std::filesystem::create_directories(tmp.path() + backupDir);
    answerSettings(bucket, bucketHost, "avatars", publicBase);
    // Uses the same prefix and public base as answerSettings above. If they differed, the keys and
    // URLs here would not be those the run asks for, and the scripted answers would never match.
    auto loaded = fl::LoadAssets(root, "/media", "avatars", publicBase);
    EXPECT_TRUE(loaded.ok());
    assets = std::move(loaded).value();
  }

  // Routes each request by its URL, and the bucket ones by method too. The lambda keeps copies of
  // the answers and the asset, since a caller may pass a temporary that is gone by the time the
  // run sends its requests.
  void answer(const answers& a) {
    const fl::Asset& first = assets.at(0);
    const std::string object = std::string(bucketHost) + "/" + first.Image.Key;
    http.reply([this, a, first, object](const Request& req) {
      if (req.method == "GET" && req.url == object) {
        return a.lookup(first.Image.Data);
      }
      if (req.method == "PUT" && req.url == object + "?acl") return *a.acl;
      // The first read of the public URL is the examination before any grant, a later one the
      // check after it, so the count chooses between before and after.
      if (req.url == first.Image.URL) {
        return ++publicGets == 1 ? a.before(first.Image.Data)
                                 : a.after(first.Image.Data);
      }
      // Reached by the lookups of the other objects. NoSuchKey makes them absent, which does not
      // block, so the outcome of a run depends on the first image alone.
      return fakes::ErrorDocument(404, "NoSuchKey");
    });
  }

  int run(bool apply) {
    fixturelinks::World w{env, clock, connector, root, out, err};
    std::vector<std::string> args{
        "publish-test-avatars-objects", "--confirm-database=im",
        std::string("--confirm-bucket=") + bucket, "--media-dir=/media"};
    if (apply) {
      args.push_back("--apply");
      args.push_back(std::string("--backup-dir=") + backupDir);
    }
    // A fixed time keeps the record predictable: 1767225600 seconds after the epoch is
    // 2026-01-01T00:00:00Z, the publishedAt that the record test expects.
    return publish::run(args, w, http, [] {
      return std::chrono::system_clock::time_point(1767225600s);
    });
  }

  // The requests whose URL contains key, in the order sent, as short labels: a PUT to the bucket
  // host ending in "?acl" becomes "PUT acl signed". "signed" is judged by the host, not by an
  // Authorization header.
  std::vector<std::string> methodsFor(const std::string& key) const {
    std::vector<std::string> seen;
    for (const Request& r : http.requests) {
      if (r.url.find(key) != std::string::npos) {
        seen.push_back(r.method + (r.url.ends_with("?acl") ? " acl" : "") +
                       (r.url.starts_with(bucketHost) ? " signed" : " public"));
      }
    }
    return seen;
  }

  std::vector<fl::Asset> assets;
  // Never reset, so each scripted run needs its own fakePublish.
  int publicGets = 0;
};

// Each row scripts the answers for one object and pins five things: exit status, the object's
// line, its requests in order, whether a record exists, and the blocking count in the report.
TEST(publishRun, EachAnswerForOneObjectGivesItsStateAndItsRequests) {
  const auto absent = [](const std::string&) {
    return fakes::ErrorDocument(404, "NoSuchKey");
  };
  const auto same = [](const std::string& d) { return fakes::Served(d); };
  const auto refused = [](const std::string&) {
    return fakes::ErrorDocument(403, "AccessDenied");
  };
  // The signed read compares the bytes, then the anonymous one shows whether the public can have
  // them. A publish adds the grant and a second anonymous read, which must succeed before the
  // object counts as verified.
  const std::vector<std::string> examined{"GET signed", "GET public"};
  const std::vector<std::string> published{"GET signed", "GET public",
                                           "PUT acl signed", "GET public"};
  const struct {
    const char* name;
    bool apply;
    answers a;
    // Also the expected blocking count, which works because at most one object can block here.
    int status;
    const char* line;  // after "object KEY: "
    std::vector<std::string> requests;
    bool recorded;
  } cases[] = {
      {"absent",
       true,
       {absent, {}, {}, {}},
       0,
       "absent; left alone (the apply creates it)",
       {"GET signed"},
       false},
      {"public",
       true,
       {same, same, {}, {}},
       0,
       "already public, byte-exact; left alone",
       examined,
       false},
      {"private, dry run",
       false,
       {same, refused, {}, {}},
       0,
       "private: byte-exact, its public URL answers HTTP 403; would publish",
       examined,
       false},
      {"private, published",
       true,
       {same, refused, fakes::Served(""), same},
       0,
       "private: byte-exact, its public URL answers HTTP 403; published: its "
       "public URL now serves exactly these bytes",
       published,
       true},
      {"grant refused",
       true,
       {same, refused, fakes::ErrorDocument(403, "AccessDenied"), {}},
       1,
       "private: byte-exact, its public URL answers HTTP 403; publishing "
       "failed (COS test-avatar public-read ACL failed: AccessDenied (request "
       "r-1)); left private, and it blocks",
       {"GET signed", "GET public", "PUT acl signed"},
       false},
      {"grant without an answer",
       true,
       {same, refused, platform::error::Error("http: connection reset"), {}},
       1,
       "private: byte-exact, its public URL answers HTTP 403; publishing "
       "failed (COS test-avatar public-read ACL failed (credentials and "
       "request headers not logged)); left private, and it blocks",
       {"GET signed", "GET public", "PUT acl signed"},
       false},
      {"still refused after the grant",
       true,
       {same, refused, fakes::Served(""), refused},
       1,
       "private: byte-exact, its public URL answers HTTP 403; public read "
       "granted, but the check after it failed (COS public URL returned HTTP "
       "403); it blocks",
       published,
       true},
      {"other type served after the grant",
       true,
       {same, refused, fakes::Served(""),
        [](const std::string& d) { return fakes::Served(d, "image/jpeg"); }},
       1,
       "private: byte-exact, its public URL answers HTTP 403; public read "
       "granted, but the check after it failed (COS public image content "
       "differs from generated asset); it blocks",
       published,
       true},
      {"other bytes",
       true,
       {[](const std::string& d) { return fakes::Served(d.substr(1)); },
        {},
        {},
        {}},
       1,
       "other bytes than this media set's; left alone, and it blocks",
       {"GET signed"},
       false},
      {"one byte longer",
       true,
       {[](const std::string& d) { return fakes::Served(d + "x"); },
        {},
        {},
        {}},
       1,
       "other bytes than this media set's; left alone, and it blocks",
       {"GET signed"},
       false},
      {"lookup refused",
       true,
       {[](const std::string&) {
          // A refused lookup must not pass for an absent object. Unlike the 404 of the first row,
          // it leaves the state unknown, so the object blocks.
          return fakes::ErrorDocument(403, "AccessDenied");
        },
        {},
        {},
        {}},
       1,
       "not determinable (COS lookup failed: AccessDenied (request r-1)); "
       "left alone, and it blocks",
       {"GET signed"},
       false},
      {"public URL not found",
       true,
       {same,
        [](const std::string&) {
          // The bucket serves the right bytes but the public URL answers 404. Only a refusal such
          // as the 403 above reads as private; here no grant may be tried.
          return fakes::ErrorDocument(404, "NoSuchKey");
        },
        {},
        {}},
       1,
       "not determinable (COS public URL returned HTTP 404); left alone, and "
       "it blocks",
       examined,
       false},
      {"public redirect",
       true,
       {same,
        [](const std::string&) {
          // The redirect counts as the answer itself: the expected line names HTTP 302, and the
          // request counts below would show it if the target had been fetched.
          return answer(
              fakes::MakeResponse(302, "", {{"Location", "https://x"}}));
        },
        {},
        {}},
       1,
       "not determinable (COS public URL returned HTTP 302); left alone, and "
       "it blocks",
       examined,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakePublish f;
    f.answer(c.a);
    EXPECT_EQ(f.run(c.apply), c.status) << f.err.text();
    const fl::Asset& first = f.assets.at(0);
    // The closing newline is part of the search, so extra words at the end of the line fail the
    // row too.
    EXPECT_NE(
        f.err.text().find("object " + first.Image.Key + ": " + c.line + "\n"),
        std::string::npos)
        << f.err.text();
    EXPECT_EQ(f.methodsFor(first.Image.Key), c.requests);
    // Every other object was only looked up.
    EXPECT_EQ(f.http.requests.size(), 19 + c.requests.size());
    // The record follows the grant, not the verification: rows whose check fails after an accepted
    // grant expect the file as well.
    EXPECT_EQ(
        std::filesystem::exists(f.tmp.path() + backupDir + "/published.json"),
        c.recorded);
    // The report must be one valid JSON document for blocked runs too, not just for those that end
    // with 0.
    auto doc = platform::json::Parse(f.out.text());
    ASSERT_TRUE(doc.ok()) << f.out.text();
    EXPECT_EQ(doc->find("blocking")->integer, c.status);
  }
}

// Compares the whole file as text, so field order, indentation and the final newline are fixed as
// well as the values. A change to the record's layout has to be made here too.
TEST(publishRun, RecordHoldsEachGrantWithItsDigestAndTime) {
  fakePublish f;
  f.answer({[](const std::string& d) { return fakes::Served(d); },
            [](const std::string&) {
              return fakes::ErrorDocument(403, "AccessDenied");
            },
            fakes::Served(""),
            [](const std::string& d) { return fakes::Served(d); }});
  ASSERT_EQ(f.run(true), 0) << f.err.text();
  const fl::Asset& first = f.assets.at(0);
  EXPECT_EQ(fakes::ReadFile(f.tmp.path() + backupDir + "/published.json"),
            "{\n"
            "  \"batch\": \"" +
                std::string(fl::Batch) +
                "\",\n"
                "  \"bucket\": \"" +
                bucket +
                "\",\n"
                "  \"objects\": [\n"
                "    {\n"
                "      \"key\": \"" +
                first.Image.Key +
                "\",\n"
                "      \"url\": \"" +
                first.Image.URL +
                "\",\n"
                "      \"sha256\": \"" +
                first.SHA256 +
                "\",\n"
                "      \"publishedAt\": \"2026-01-01T00:00:00Z\",\n"
                "      \"verified\": true\n"
                "    }\n"
                "  ]\n"
                "}\n");
  // With one grant and one verified publish the counts agree, so the summary leaves out its
  // "public read granted on" part. ends_with also pins it as the last thing written to err.
  EXPECT_TRUE(
      f.err.text().ends_with("published 1 object, each verified; recorded in " +
                             std::string(backupDir) + "/published.json\n"))
      << f.err.text();
}

// Puts the filter over a transport that remembers what reaches it, with a signed and an anonymous
// client above, as stages does. A refusal counts only if the number of remembered requests stays
// the same.
TEST(publishTransport, LetsOutOnlyTheBatchsReadsAndPublicReadGrants) {
  fakePublish f;
  auto endpoint = platform::url::Parse(bucketHost);
  ASSERT_TRUE(endpoint.ok());
  fakes::FakeTransport inner;
  publishTransport allowed(inner, *endpoint, f.assets);
  platform::cos::SigningTransport signer(allowed, "AKIDid", "key");
  platform::http::Client signedClient(signer, 60s);
  platform::http::Client anonymous(allowed, 45s);
  platform::cos::Client storage(signedClient, *endpoint);
  platform::clock::Context ctx(f.clock, 60s);
  // Not the first asset, so the filter has to know more than the start of the batch.
  const fl::Asset& a = f.assets.at(3);
  const std::string object = platform::cos::ObjectUrl(*endpoint, a.Image.Key);

  // What the publisher does: each goes out.
  EXPECT_TRUE(storage.getObject(ctx, a.Thumbnail.Key, 10).ok());
  EXPECT_TRUE(storage.putObjectAcl(ctx, a.Image.Key).ok());
  EXPECT_TRUE(anonymous.get(ctx, a.Image.URL, 10).ok());
  // One request of each permitted kind. This count is the baseline for the check at the end, so a
  // wrong one stops the test here.
  ASSERT_EQ(inner.requests.size(), 3u);

  // Everything else is refused unsent.
  EXPECT_FALSE(
      storage.putObject(ctx, a.Image.Key, a.Image.Data, "image/png", "public")
          .ok());
  EXPECT_FALSE(storage.getObject(ctx, "avatars/other.png", 10).ok());
  EXPECT_FALSE(storage.putObjectAcl(ctx, "avatars/other.png").ok());
  EXPECT_FALSE(anonymous.get(ctx, std::string(publicBase) + "/other", 10).ok());
  // An anonymous read of the signed API, a signed one of the public URL.
  EXPECT_FALSE(anonymous.get(ctx, object, 10).ok());
  // Near misses of the permitted requests: another method, a query, a body, another ACL value, an
  // extra grant header. They are built by hand because the clients above would not send such
  // shapes.
  const struct {
    const char* name;
    Request req;
  } refused[] = {
      {"DELETE", {"DELETE", object, {}, ""}},
      {"POST", {"POST", object, {}, ""}},
      {"HEAD", {"HEAD", object, {}, ""}},
      {"lower-case get", {"get", a.Image.URL, {}, ""}},
      {"other query", {"GET", a.Image.URL + "?x=1", {}, ""}},
      {"grant with a body",
       {"PUT",
        object + "?acl",
        {{"x-cos-acl", "public-read"}},
        "<AccessControlPolicy/>"}},
      {"full control",
       {"PUT", object + "?acl", {{"x-cos-acl", "public-read-write"}}, ""}},
      {"grant to an account",
       {"PUT",
        object + "?acl",
        {{"x-cos-acl", "public-read"},
         {"x-cos-grant-full-control", "id=\"1\""}},
        ""}},
      {"no grant header", {"PUT", object + "?acl", {}, ""}},
      {"object write", {"PUT", object, {{"x-cos-acl", "public-read"}}, ""}},
      {"signed public read",
       {"GET", a.Image.URL, {{"Authorization", "x"}}, ""}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Request req = c.req;
    // Rows that are not GETs and bring headers pass through the signer, so that a missing
    // Authorization is not what gets them refused. The rest go straight to the filter exactly as
    // written.
    auto r = req.headers.empty() || req.method == "GET"
                 ? allowed.send(ctx, req, {})
                 : signer.send(ctx, req, {});
    ASSERT_FALSE(r.ok());
    // The exact text shows that the filter itself refused, and not the signer or the transport
    // below.
    EXPECT_EQ(r.error().message(),
              "http: request refused: this client only reads the batch's "
              "objects and grants them public read");
  }
  // Still the three permitted requests from above: none of the refused ones reached the inner
  // transport.
  EXPECT_EQ(inner.requests.size(), 3u);
}

}  // namespace
}  // namespace publish
