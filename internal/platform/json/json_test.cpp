/*
 * Compares the encoder's output byte for byte with literals: escaping, scalars, containers, key
 * order and the failure on a repeated key. The helpers compact and indented unwrap a Result into a
 * plain string so that a case fits on one line. The duplicate key case calls Compact and Indented
 * directly because it needs the error itself. The escaping table runs AppendString alone and again
 * through compact, so both routes have to agree.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

// A failed encoding is recorded here with its message and gives "", which matches no JSON text, so
// the caller's comparison fails as well. EXPECT rather than ASSERT, since ASSERT returns without a
// value and cannot be used in a function that returns a string.
std::string compact(const Value& v) {
  auto r = Compact(v);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? r.value() : "";
}

std::string indented(const Value& v) {
  auto r = Indented(v);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? r.value() : "";
}

// Shows a string's bytes in a failure message, control and high bytes as \xNN.
std::string visible(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned char: where char is signed, 0xC3 would be negative, and c >> 4
  // would index before the start of hex.
  for (unsigned char c : s) {
    // 0x7F is left out of the printable range, so DEL shows as \x7f.
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

TEST(AppendString, EscapesExactly) {
  using namespace std::string_literals;
  // Both fields are std::string, and the NUL case carries the s suffix, because a plain literal
  // would end at its first zero byte and test an empty input instead.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text /path?a=1", R"("plain text /path?a=1")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x00"s, R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"https://x/a.png?x=1&y=2", R"("https://x/a.png?x=1\u0026y=2")"},
      {"'", R"("'")"},
      // Valid UTF-8 of every length stands as it is.
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},
      // Each byte that does not begin a valid sequence becomes one U+FFFD.
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\x80", "\"\xef\xbf\xbd\""},
      {"a\xc3", "\"a\xef\xbf\xbd\""},
      {"\xc3(", "\"\xef\xbf\xbd(\""},
      {"\xe4\xb8", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe4\xb8x", "\"\xef\xbf\xbd\xef\xbf\xbdx\""},
      // Overlong forms.
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc1\xbf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf0\x80\x80\xaf",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // Surrogates and values above U+10FFFF.
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      {"\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf5\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      // A broken sequence does not swallow the valid text after it.
      {"\xf0\x9f\x98\xc3\xa9<",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\\u003c\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.out) << visible(c.in) << " gave " << visible(out);
    // The same input again as a whole document, which must come out exactly as AppendString wrote
    // it.
    EXPECT_EQ(compact(Value::String(c.in)), c.out) << visible(c.in);
  }
}

// Keys go through the same escaping as values. The '&' and the line feed in the key and the '<' in
// the value cover both places.
TEST(AppendString, EscapesKeysLikeValues) {
  // add() returns a reference to the temporary made by Object(), so v has to be a copy; a
  // reference would dangle after this statement.
  Value v = Value::Object().add("a&b\n", Value::String("<"));
  EXPECT_EQ(compact(v), R"({"a\u0026b\n":"\u003c"})");
}

TEST(Compact, ScalarsAndNesting) {
  EXPECT_EQ(compact(Value::Integer(0)), "0");
  EXPECT_EQ(compact(Value::Integer(100)), "100");
  EXPECT_EQ(compact(Value::Integer(-42)), "-42");
  // The two ends of int64_t, where the lowest value has no positive counterpart to print with a
  // sign in front.
  EXPECT_EQ(compact(Value::Integer(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(compact(Value::Integer(INT64_MAX)), "9223372036854775807");
  EXPECT_EQ(compact(Value::Bool(true)), "true");
  EXPECT_EQ(compact(Value::Bool(false)), "false");
  EXPECT_EQ(compact(Value::Array()), "[]");
  EXPECT_EQ(compact(Value::Object()), "{}");

  // The keys are added as b, a, c, so output in sorted order would fail here. The empty object
  // inside the array and the empty array as a member check the short forms below the top level.
  Value v = Value::Object()
                .add("b", Value::Array()
                              .push(Value::Integer(1))
                              .push(Value::String("x y"))
                              .push(Value::Object()))
                .add("a", Value::Bool(true))
                .add("c", Value::Array());
  EXPECT_EQ(compact(v), R"({"b":[1,"x y",{}],"a":true,"c":[]})");
}

// Covers each change of level: a scalar and containers as array elements, an array within an
// array, and empty containers staying on their key's line. Elements of "list" are at level 2,
// hence four spaces, and the members of the object inside it at level 3, hence six.
TEST(Indented, NestedForm) {
  Value v = Value::Object()
                .add("name", Value::String("a b"))
                .add("list", Value::Array()
                                 .push(Value::Integer(1))
                                 .push(Value::Object()
                                           .add("k", Value::Bool(false))
                                           .add("e", Value::Array()))
                                 .push(Value::Array().push(Value::String("z"))))
                .add("empty", Value::Object())
                .add("n", Value::Integer(-3));
  EXPECT_EQ(indented(v),
            "{\n"
            "  \"name\": \"a b\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": false,\n"
            "      \"e\": []\n"
            "    },\n"
            "    [\n"
            "      \"z\"\n"
            "    ]\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"n\": -3\n"
            "}");
}

TEST(Indented, TopLevelArrayAndEmptyContainers) {
  EXPECT_EQ(indented(Value::Array()), "[]");
  EXPECT_EQ(indented(Value::Object()), "{}");
  EXPECT_EQ(indented(Value::Integer(7)), "7");
  // Even empty containers get a line each when they are elements; the outer brackets stay at level
  // 0 without indentation.
  EXPECT_EQ(indented(Value::Array().push(Value::Object()).push(Value::Array())),
            "[\n  {},\n  []\n]");
}

// "publicId" comes before "publicURLsVerified" because 'I' is 0x49 and 'U' is 0x55; an order that
// ignored case would agree here, but not on "Z" before "a". The key starting with 0xC3 goes last,
// which a comparison of signed bytes would put first.
TEST(Value, SortedObjectOrdersKeysByBytes) {
  Value v = Value::SortedObject({
      {"users", Value::Integer(1)},
      {"\xc3\xa9", Value::Integer(6)},
      {"Z", Value::Integer(2)},
      {"a", Value::Integer(3)},
      {"publicURLsVerified", Value::Integer(4)},
      {"publicId", Value::Integer(5)},
  });
  // Upper case before lower case, and a byte above 0x7F after both.
  EXPECT_EQ(compact(v),
            "{\"Z\":2,\"a\":3,\"publicId\":5,\"publicURLsVerified\":4,"
            "\"users\":1,\"\xc3\xa9\":6}");
}

// A member added after construction goes to the end, neither sorted in nor placed before the
// members given at first.
TEST(Value, ObjectKeepsInsertionOrder) {
  Value v = Value::Object({{"z", Value::Integer(1)}, {"a", Value::Integer(2)}});
  v.add("m", Value::Integer(3));
  EXPECT_EQ(compact(v), R"({"z":1,"a":2,"m":3})");
}

// add() accepts the second "k" without complaint; the repetition is found when the value is
// encoded. The object sits inside an array so that the error also has to pass up through the
// enclosing write.
TEST(Value, DuplicateKeyFailsToEncode) {
  Value inner =
      Value::Object().add("k", Value::Integer(1)).add("k", Value::Integer(2));
  Value v = Value::Array().push(inner);
  for (auto r : {Compact(v), Indented(v)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "json: duplicate object key");
  }
}

}  // namespace
}  // namespace platform::json
