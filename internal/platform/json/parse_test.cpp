/*
 * Checks the strict JSON reader from both sides: documents it must accept and decode, and
 * malformed ones it must refuse at an exact byte offset. One test feeds the writer's output back
 * through Parse, the others use literal texts. Each Parse result is asserted to be a success or a
 * failure before its value or error is read, so a wrong outcome ends the test there.
 */
#include "platform/json/parse.hpp"

#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace platform::json {
namespace {

TEST(Parse, ReadsBackWhatTheWriterWrites) {
  const Value v =
      Value::Object()
          .add("s", Value::String("a\"\\/\n\x01<&>\xE2\x80\xA8é"))
          .add("n", Value::Integer(-42))
          .add("max", Value::Integer(std::numeric_limits<int64_t>::max()))
          .add("min", Value::Integer(std::numeric_limits<int64_t>::min()))
          .add("t", Value::Bool(true))
          .add("list", Value::Array()
                           .push(Value::Object())
                           .push(Value::Array())
                           .push(Value::Bool(false)));
  for (auto encode : {Compact, Indented}) {
    auto text = encode(v);
    ASSERT_TRUE(text.ok());
    // The added line feed shows that white space after the value is accepted, where a second value
    // is not.
    auto n = Parse(*text + "\n");
    ASSERT_TRUE(n.ok()) << *text;
    ASSERT_EQ(n->kind, Node::Kind::Object);
    EXPECT_EQ(n->keys,
              (std::vector<std::string>{"s", "n", "max", "min", "t", "list"}));
    EXPECT_EQ(n->find("s")->text, "a\"\\/\n\x01<&>\xE2\x80\xA8é");
    EXPECT_EQ(n->find("n")->integer, -42);
    EXPECT_EQ(n->find("max")->integer, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(n->find("min")->integer, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(n->find("t")->boolean);
    const Node* list = n->find("list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 3u);
    EXPECT_EQ(list->items[0].kind, Node::Kind::Object);
    EXPECT_EQ(list->items[1].kind, Node::Kind::Array);
    EXPECT_EQ(list->items[2].kind, Node::Kind::Bool);
    EXPECT_EQ(n->find("absent"), nullptr);
    // A lookup on an array gives nullptr rather than failing, even though the array has elements.
    EXPECT_EQ(list->find("s"), nullptr);
  }
}

TEST(Parse, DecodesEscapesAndSurrogatePairs) {
  auto n = Parse(R"(["\u00e9\ud83d\ude00\/\b\f\r\t", null])");
  ASSERT_TRUE(n.ok());
  // The surrogate pair d83d de00 joins into U+1F600, which is the four bytes F0 9F 98 80.
  EXPECT_EQ(n->items[0].text, "\xC3\xA9\xF0\x9F\x98\x80/\b\f\r\t");
  EXPECT_EQ(n->items[1].kind, Node::Kind::Null);
}

// The refused cases are a missing key, an extra key, the right count with a wrong name, and an
// array holding the names as strings.
TEST(Node, HasExactlyKeysInAnyOrderAndNoOthers) {
  const struct {
    std::string text;
    bool exactly;
  } cases[] = {
      {R"({"b": 1, "a": 2})", true},
      {R"({"a": 1})", false},
      {R"({"a": 1, "b": 2, "c": 3})", false},
      {R"({"a": 1, "c": 2})", false},
      {R"(["a", "b"])", false},
  };
  for (const auto& c : cases) {
    auto n = Parse(c.text);
    ASSERT_TRUE(n.ok()) << c.text;
    EXPECT_EQ(n->hasExactlyKeys({"a", "b"}), c.exactly) << c.text;
  }
}

TEST(Parse, RefusesAnythingButOneStrictDocument) {
  // The offset is where reading stopped, not always where the bad token starts: the repeated key
  // is reported at 10, just past its closing quote, and a lone surrogate at 7, after its four
  // digits.
  const struct {
    std::string text;
    size_t offset;
  } cases[] = {
      {"", 0},
      {" ", 1},
      {"[1,]", 3},
      {"{\"a\":1,\"a\":2}", 10},
      {"01", 1},
      {"1.5", 1},
      {"1e3", 1},
      {"-", 1},
      {"9223372036854775808", 19},
      {"-9223372036854775809", 19},
      {"\"\x01\"", 1},
      {"\"\\ud800\"", 7},
      {"\"\\udc00\"", 7},
      {"\"\\x41\"", 3},
      {"\"\xC0\xAF\"", 1},
      {"\"\xED\xA0\x80\"", 1},
      {"[1] [2]", 4},
      {"\xEF\xBB\xBF[]", 0},
      {"[\f]", 1},
      {"nul", 0},
      {"{\"a\" 1}", 5},
      {"\"open", 5},
      {std::string(65, '[') + std::string(65, ']'), 64},
  };
  for (const auto& c : cases) {
    auto n = Parse(c.text);
    ASSERT_FALSE(n.ok()) << c.text;
    EXPECT_EQ(n.error().message(),
              "invalid JSON at offset " + std::to_string(c.offset))
        << c.text;
  }
  // The deepest nesting allowed; the table's last case has one bracket more and fails at offset
  // 64, the 65th bracket.
  EXPECT_TRUE(Parse(std::string(64, '[') + std::string(64, ']')).ok());
}

}  // namespace
}  // namespace platform::json
