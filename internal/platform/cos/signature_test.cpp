/*
 * Checks the signature code against fixed vectors and small hand-made cases. Each vector goes
 * through Sign() once and the intermediates are compared in the order in which they are derived,
 * so the first mismatch shows the step that went wrong. The remaining tests cover what the vectors
 * leave implicit: empty lists, single encoding of query values, and the difference between
 * UrlEncode(), which escapes a slash, and ObjectPath(), which keeps it.
 */
#include "platform/cos/signature.hpp"

#include <gtest/gtest.h>

namespace platform::cos {
namespace {

// One signing case: the fields up to keyTime are the input, those from signKey on are the expected
// results. The pathname is the decoded one, with spaces and Chinese characters as they are.
// Headers may come in any order and letter case, since Sign() normalises them. The table below
// fills the fields by position, so a new field must be added at the same place in every row.
struct Vector {
  const char* name;
  const char* method;
  const char* pathname;
  Pairs query;
  Pairs headers;
  const char* secretId;
  const char* secretKey;
  const char* keyTime;
  const char* signKey;
  const char* headerList;
  const char* urlParamList;
  const char* httpString;
  const char* sha1OfHttpString;
  const char* stringToSign;
  const char* signature;
  const char* authorization;
};

// The SDK vectors and the two documented examples of the shared vector file
// (generated with the official Node.js SDK), with every intermediate.
const Vector vectors[] = {
    {"get-multi-segment-key",
     "GET",
     "/avatars/cn-adults-20260831-v1/avatar-01.png",
     {},
     {{"Host", "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"}},
     "AKIDexampleSharedVectors00000000000A",
     "sharedExampleSecretKey0123456789",
     "1788220800;1788224400",
     "0ee276a0a008353a062336016fc55f40a3df4420",
     "host",
     "",
     "get\n/avatars/cn-adults-20260831-v1/"
     "avatar-01.png\n\nhost=examplebucket-1250000000.cos.ap-guangzhou.myqcloud."
     "com\n",
     "a5e0507436ff220e14f080e02b67dfec1a2e42c7",
     "sha1\n1788220800;1788224400\na5e0507436ff220e14f080e02b67dfec1a2e42c7\n",
     "9d2fad781d6937e6578bdeab5f550ce19d25bf85",
     "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-sign-"
     "time=1788220800;1788224400&q-key-time=1788220800;1788224400&q-header-"
     "list=host&q-url-param-list=&q-signature="
     "9d2fad781d6937e6578bdeab5f550ce19d25bf85"},  // key
                                                   // avatars/cn-adults-20260831-v1/avatar-01.png
                                                   // ->
                                                   // /avatars/cn-adults-20260831-v1/avatar-01.png
    {"get-key-space-plus-unicode-percent",
     "GET",
     "/test avatars/a+b 头像 100%.png",
     {},
     {{"Host", "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"}},
     "AKIDexampleSharedVectors00000000000A",
     "sharedExampleSecretKey0123456789",
     "1788220800;1788224400",
     "0ee276a0a008353a062336016fc55f40a3df4420",
     "host",
     "",
     "get\n/test avatars/a+b 头像 "
     "100%.png\n\nhost=examplebucket-1250000000.cos.ap-guangzhou.myqcloud."
     "com\n",
     "2ec161e674f22214163ff1e5013e5951524087e7",
     "sha1\n1788220800;1788224400\n2ec161e674f22214163ff1e5013e5951524087e7\n",
     "ed62de9661abe75f7713f8df752623dac9e6a61e",
     "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-sign-"
     "time=1788220800;1788224400&q-key-time=1788220800;1788224400&q-header-"
     "list=host&q-url-param-list=&q-signature="
     "ed62de9661abe75f7713f8df752623dac9e6a61e"},  // key test avatars/a+b 头像
                                                   // 100%.png ->
                                                   // /test%20avatars/a%2Bb%20%E5%A4%B4%E5%83%8F%20100%25.png
    {"put-create-only-png",
     "PUT",
     "/avatars/cn-adults-20260831-v1/avatar-01.png",
     {},
     {{"Host", "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"},
      {"Content-Type", "image/png"},
      {"Content-Length", "48213"},
      {"Cache-Control", "public, max-age=31536000, immutable"},
      {"x-cos-forbid-overwrite", "true"}},
     "AKIDexampleSharedVectors00000000000A",
     "sharedExampleSecretKey0123456789",
     "1788220800;1788224400",
     "0ee276a0a008353a062336016fc55f40a3df4420",
     "cache-control;content-length;content-type;host;x-cos-forbid-overwrite",
     "",
     "put\n/avatars/cn-adults-20260831-v1/"
     "avatar-01.png\n\ncache-control=public%2C%20max-age%3D31536000%2C%"
     "20immutable&content-length=48213&content-type=image%2Fpng&host="
     "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com&x-cos-forbid-"
     "overwrite=true\n",
     "590e5014dbe727bb36306976deec6cc00c66ac51",
     "sha1\n1788220800;1788224400\n590e5014dbe727bb36306976deec6cc00c66ac51\n",
     "84f0f0e8f6c695a25e677e8343d3e03f27af4a2a",
     "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-sign-"
     "time=1788220800;1788224400&q-key-time=1788220800;1788224400&q-header-"
     "list=cache-control;content-length;content-type;host;x-cos-forbid-"
     "overwrite&q-url-param-list=&q-signature="
     "84f0f0e8f6c695a25e677e8343d3e03f27af4a2a"},  // key
                                                   // avatars/cn-adults-20260831-v1/avatar-01.png
                                                   // ->
                                                   // /avatars/cn-adults-20260831-v1/avatar-01.png
    {"put-acl-public-read",
     "PUT",
     "/avatars/cn-adults-20260831-v1/avatar-01.png",
     {{"acl", ""}},
     {{"Host", "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"},
      {"x-cos-acl", "public-read"}},
     "AKIDexampleSharedVectors00000000000A",
     "sharedExampleSecretKey0123456789",
     "1788220800;1788224400",
     "0ee276a0a008353a062336016fc55f40a3df4420",
     "host;x-cos-acl",
     "acl",
     "put\n/avatars/cn-adults-20260831-v1/"
     "avatar-01.png\nacl=\nhost=examplebucket-1250000000.cos.ap-guangzhou."
     "myqcloud.com&x-cos-acl=public-read\n",
     "b411c04e680f498a0fc8cd11e1472ec93b14254a",
     "sha1\n1788220800;1788224400\nb411c04e680f498a0fc8cd11e1472ec93b14254a\n",
     "41849e5a5cf3f6e3edc1fbb7ad7896e6a0d1f3ba",
     "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-sign-"
     "time=1788220800;1788224400&q-key-time=1788220800;1788224400&q-header-"
     "list=host;x-cos-acl&q-url-param-list=acl&q-signature="
     "41849e5a5cf3f6e3edc1fbb7ad7896e6a0d1f3ba"},  // key
                                                   // avatars/cn-adults-20260831-v1/avatar-01.png
                                                   // ->
                                                   // /avatars/cn-adults-20260831-v1/avatar-01.png?acl
    {"put-mixed-case-header-names",
     "put",
     "/avatars/cn-adults-20260831-v1/thumbs/avatar-01.jpg",
     {},
     {{"HOST", "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"},
      {"CONTENT-TYPE", "image/jpeg"},
      {"Content-length", "5120"},
      {"cache-CONTROL", "public, max-age=31536000, immutable"},
      {"X-Cos-Forbid-Overwrite", "true"}},
     "AKIDexampleSharedVectors00000000000A",
     "sharedExampleSecretKey0123456789",
     "1788220800;1788224400",
     "0ee276a0a008353a062336016fc55f40a3df4420",
     "cache-control;content-length;content-type;host;x-cos-forbid-overwrite",
     "",
     "put\n/avatars/cn-adults-20260831-v1/thumbs/"
     "avatar-01.jpg\n\ncache-control=public%2C%20max-age%3D31536000%2C%"
     "20immutable&content-length=5120&content-type=image%2Fjpeg&host="
     "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com&x-cos-forbid-"
     "overwrite=true\n",
     "37a742b8a89f0ff576f9895d89a6fec092983363",
     "sha1\n1788220800;1788224400\n37a742b8a89f0ff576f9895d89a6fec092983363\n",
     "1e516ed3cce4d376da45f851fe047883dc6bd981",
     "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-sign-"
     "time=1788220800;1788224400&q-key-time=1788220800;1788224400&q-header-"
     "list=cache-control;content-length;content-type;host;x-cos-forbid-"
     "overwrite&q-url-param-list=&q-signature="
     "1e516ed3cce4d376da45f851fe047883dc6bd981"},  // key
                                                   // avatars/cn-adults-20260831-v1/thumbs/avatar-01.jpg
                                                   // ->
                                                   // /avatars/cn-adults-20260831-v1/thumbs/avatar-01.jpg
    {"doc-upload-example",
     "PUT",
     "/exampleobject(腾讯云)",
     {},
     {{"Date", "Thu, 16 May 2019 06:45:51 GMT"},
      {"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"},
      {"Content-Type", "text/plain"},
      {"Content-Length", "13"},
      {"Content-MD5", "mQ/fVh815F3k6TAUm8m0eg=="},
      {"x-cos-acl", "private"},
      {"x-cos-grant-read", "uin=\"100000000011\""}},
     "AKIDQjz3ltompVjBni5LitkWHFlFpwkn9U5q",
     "BQYIM75p8x0iWVFSIgqEKwFprpRSVHlz",
     "1557989151;1557996351",
     "eb2519b498b02ac213cb1f3d1a3d27a3b3c9bc5f",
     "content-length;content-md5;content-type;date;host;x-cos-acl;x-cos-grant-"
     "read",
     "",
     "put\n/"
     "exampleobject(腾讯云)\n\ncontent-length=13&content-md5=mQ%"
     "2FfVh815F3k6TAUm8m0eg%3D%3D&content-type=text%2Fplain&date=Thu%2C%2016%"
     "20May%202019%2006%3A45%3A51%20GMT&host=examplebucket-1250000000.cos.ap-"
     "beijing.myqcloud.com&x-cos-acl=private&x-cos-grant-read=uin%3D%"
     "22100000000011%22\n",
     "8b2751e77f43a0995d6e9eb9477f4b685cca4172",
     "sha1\n1557989151;1557996351\n8b2751e77f43a0995d6e9eb9477f4b685cca4172\n",
     "3b8851a11a569213c17ba8fa7dcf2abec6935172",
     "q-sign-algorithm=sha1&q-ak=AKIDQjz3ltompVjBni5LitkWHFlFpwkn9U5q&q-sign-"
     "time=1557989151;1557996351&q-key-time=1557989151;1557996351&q-header-"
     "list=content-length;content-md5;content-type;date;host;x-cos-acl;x-cos-"
     "grant-read&q-url-param-list=&q-signature="
     "3b8851a11a569213c17ba8fa7dcf2abec6935172"},
    {"doc-download-example",
     "GET",
     "/exampleobject(腾讯云)",
     {{"response-content-type", "application/octet-stream"},
      {"response-cache-control", "max-age=600"}},
     {{"Date", "Thu, 16 May 2019 06:55:53 GMT"},
      {"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"}},
     "AKIDQjz3ltompVjBni5LitkWHFlFpwkn9U5q",
     "BQYIM75p8x0iWVFSIgqEKwFprpRSVHlz",
     "1557989753;1557996953",
     "937914bf490e9e8c189836aad2052e4feeb35eaf",
     "date;host",
     "response-cache-control;response-content-type",
     "get\n/"
     "exampleobject(腾讯云)\nresponse-cache-control=max-age%3D600&response-"
     "content-type=application%2Foctet-stream\ndate=Thu%2C%2016%20May%202019%"
     "2006%3A55%3A53%20GMT&host=examplebucket-1250000000.cos.ap-beijing."
     "myqcloud.com\n",
     "54ecfe22f59d3514fdc764b87a32d8133ea611e6",
     "sha1\n1557989753;1557996953\n54ecfe22f59d3514fdc764b87a32d8133ea611e6\n",
     "01681b8c9d798a678e43b685a9f1bba0f6c0e012",
     "q-sign-algorithm=sha1&q-ak=AKIDQjz3ltompVjBni5LitkWHFlFpwkn9U5q&q-sign-"
     "time=1557989753;1557996953&q-key-time=1557989753;1557996953&q-header-"
     "list=date;host&q-url-param-list=response-cache-control;response-content-"
     "type&q-signature=01681b8c9d798a678e43b685a9f1bba0f6c0e012"},
};

// The rows differ in what they stress: a key with a space, "+", "%" and Chinese characters, a
// parameter without a value, header names in mixed case with a method already in lower case, and
// header values with commas, quotes and "=". A change that breaks only one of these rules should
// fail only the rows that use it.
TEST(Sign, ReproducesEveryVector) {
  for (const Vector& v : vectors) {
    // Names the row in a failure message, as all rows share the same checks.
    SCOPED_TRACE(v.name);
    // Filled by position: method, pathname, query, headers, keyTime. The first two are both
    // strings, so swapping them would still compile.
    SignInput in{v.method, v.pathname, v.query, v.headers, v.keyTime};
    Signature s = Sign(in, v.secretId, v.secretKey);
    // Depends only on the secret key and the time window, so the first five rows, which share
    // both, expect the same value. If this check fails, the signature and the authorization fail
    // with it, while the HTTP string can still be right.
    EXPECT_EQ(s.signKey, v.signKey);
    // The names must be sorted after lower-casing: the mixed-case row passes HOST, CONTENT-TYPE
    // and Content-length, and expects content-length, content-type, then host.
    EXPECT_EQ(s.headerList, v.headerList);
    // The download example passes response-content-type first and expects response-cache-control
    // first, so the query is sorted too. Rows without a query expect an empty string.
    EXPECT_EQ(s.urlParamList, v.urlParamList);
    // Holds the lower-case method, the raw path, the parameters and the headers, each ended by a
    // line break. In the ACL row the parameter line is "acl=": the equals sign stays although the
    // value is empty.
    EXPECT_EQ(s.httpString, v.httpString);
    EXPECT_EQ(s.sha1OfHttpString, v.sha1OfHttpString);
    // Joins the algorithm name, the time window and the hash from the line before, with a line
    // break after the last part as well.
    EXPECT_EQ(s.stringToSign, v.stringToSign);
    // Forty hex digits, for the 20 bytes of an HMAC-SHA1. The comparison is exact, so the digits
    // must be in lower case.
    EXPECT_EQ(s.signature, v.signature);
    // Contains the secret id but not the secret key, and gives the same time window twice, as
    // q-sign-time and as q-key-time.
    EXPECT_EQ(s.authorization, v.authorization);
  }
}

// A request with no parameters and no headers must still produce every line and every field.
// Dropping an empty one would change the hashed text and with it the signature.
TEST(Sign, EmptyListsKeepTheirLineBreaksAndFields) {
  Signature s = Sign({"GET", "/exampleobject", {}, {}, "1;2"}, "id", "key");
  // Three line breaks follow the path: one ends the path itself, one the empty parameter line and
  // one the empty header line.
  EXPECT_EQ(s.httpString, "get\n/exampleobject\n\n\n");
  // The last "&" in the pattern proves that the parameter list is empty and that the next field
  // follows at once.
  EXPECT_NE(s.authorization.find("&q-header-list=&q-url-param-list=&"),
            std::string::npos);
}

// SignInput takes decoded values, and Sign() does the encoding. The "=" inside max-age=600 becomes
// %3D; a value that arrived already encoded as max-age%3D600 would come out as max-age%253D600 and
// no longer match.
TEST(Sign, EncodesADecodedQueryValueOnce) {
  Signature s = Sign(
      {"GET", "/o", {{"response-cache-control", "max-age=600"}}, {}, "1;2"},
      "id", "key");
  EXPECT_EQ(s.httpParameters, "response-cache-control=max-age%3D600");
}

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  // The third row shows that a space becomes %20 and not "+", as form encoding would have it. The
  // fourth holds characters that JavaScript's encodeURIComponent leaves alone but that must be
  // escaped here. The Chinese character is escaped byte by byte, three UTF-8 bytes giving three
  // escapes.
  const std::pair<const char*, const char*> rows[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a/b", "a%2Fb"},
      {"a b+c", "a%20b%2Bc"},
      {"!'()*", "%21%27%28%29%2A"},
      {"100%", "100%25"},
      {"头", "%E5%A4%B4"},
      {"", ""},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(UrlEncode(in), want) << in;
}

TEST(ObjectPath, EscapesTheKeyButKeepsSlashes) {
  // The slash between segments stays, and everything else outside the unreserved set is escaped. A
  // key that already contains "%2F" has its percent sign escaped again, which keeps it distinct
  // from the key "a/b". "?" and "#" must be escaped, or the rest of the key would be taken for a
  // query or a fragment.
  const std::pair<const char*, const char*> rows[] = {
      {"avatars/cn-adults-20260831-v1/avatar-01.png",
       "/avatars/cn-adults-20260831-v1/avatar-01.png"},
      {"test avatars/a+b 头像 100%.png",
       "/test%20avatars/a%2Bb%20%E5%A4%B4%E5%83%8F%20100%25.png"},
      {"exampleobject(腾讯云)",
       "/exampleobject%28%E8%85%BE%E8%AE%AF%E4%BA%91%29"},
      {"a%2Fb", "/a%252Fb"},
      {"a?b#c", "/a%3Fb%23c"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(ObjectPath(in), want) << in;
}

}  // namespace
}  // namespace platform::cos
