/*
 * Tests the text functions on literal bytes chosen at the limits of what they accept. The decoder
 * and TrimSpace run over tables of input and expected result, the encoder is checked by decoding
 * its output, and the boolean words are listed one by one.
 */
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

TEST(DecodeUtf8, AcceptsOnlyWellFormedSequences) {
  const struct {
    const char* name;
    std::string s;
    char32_t value;  // 0 with size 0: nothing decodes
    size_t size;
  } cases[] = {
      {"ascii", "A", U'A', 1},
      {"nul", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2},
      {"three bytes", "\xE2\x80\xA8", U'\u2028', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"highest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"overlong two", "\xC0\xAF", 0, 0},
      {"overlong three", "\xE0\x9F\xBF", 0, 0},
      {"overlong four", "\xF0\x8F\xBF\xBF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"lone continuation", "\x80", 0, 0},
      {"cut short", "\xE2\x80", 0, 0},
      {"bad continuation", "\xE2\x28\xA1", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = DecodeUtf8(c.s);
    // The size marks a refusal, not the value, because a decoded NUL also has the value 0.
    if (c.size == 0) {
      EXPECT_FALSE(r.has_value()) << c.name;
      continue;
    }
    // ASSERT leaves the test here, so the lines below don't read an empty optional.
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->value, c.value) << c.name;
    EXPECT_EQ(r->size, c.size) << c.name;
  }
  // An offset decodes from there, and the end of the text bounds it.
  EXPECT_EQ(DecodeUtf8("a\xC3\xA9", 1)->size, 2u);
  // Offset 2 is the continuation byte A9, which cannot start a sequence.
  EXPECT_FALSE(DecodeUtf8("a\xC3\xA9", 2).has_value());
  EXPECT_FALSE(DecodeUtf8("a", 5).has_value());
}

TEST(AppendUtf8, RoundTripsThroughDecode) {
  // U+007F and U+0080 lie on either side of the step from one byte to two, U+07FF and U+0800 of
  // the step to three, U+FFFD and U+10000 of the step to four.
  for (char32_t cp : {U'\0', U'\u007F', U'\u0080', U'\u07FF', U'\u0800',
                      U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    AppendUtf8(s, cp);
    auto r = DecodeUtf8(s);
    ASSERT_TRUE(r.has_value()) << static_cast<uint32_t>(cp);
    EXPECT_EQ(r->value, cp);
    // Fails if the encoder writes bytes beyond the sequence that was decoded.
    EXPECT_EQ(r->size, s.size());
  }
}

TEST(TrimSpace, RemovesUnicodeSpaceAtBothEndsOnly) {
  // Some literals are split because a hex escape takes in every hex digit that follows: the "a"
  // after \x8A would become part of it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},  // NEL, NBSP, U+3000
      {"\xE2\x80\x8A"
       "a\xE2\x80\xAF",
       "a"},  // U+200A, U+202F
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                      // U+200B is no space
      {" \xFF ", "\xFF"},         // a bad byte stays
      {"\xE2\x80 ", "\xE2\x80"},  // so does a cut one
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

TEST(ParseBoolWord, AcceptsGoWordsOnly) {
  for (const char* w : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_EQ(ParseBoolWord(w), true) << w;
  }
  for (const char* w : {"0", "f", "F", "false", "FALSE", "False"}) {
    // An empty optional is not equal to false, so a refused word fails here too.
    EXPECT_EQ(ParseBoolWord(w), false) << w;
  }
  // Near misses: mixed case, another digit, and a leading space, which shows that nothing is
  // trimmed first.
  for (const char* w : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_EQ(ParseBoolWord(w), std::nullopt) << w;
  }
}

}  // namespace
}  // namespace platform::text
