// Inputs the fuzzer found, kept as cases of the normal suite.
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

// Two keys that differ only in invalid UTF-8 are both written as U+FFFD, so
// the document would hold one key twice.
TEST(Value, KeysEqualOnceWrittenFailToEncode) {
  const struct {
    const char* name;
    Value v;
  } cases[] = {
      {"object", Value::Object({{"\xFF", Value::Bool(true)},
                                {"\xFE", Value::String("")}})},
      {"assembled", Value::SortedObject({{"a\xC0", Value::Integer(1)},
                                         {"a\xFF", Value::Integer(2)}})},
      {"nested",
       Value::Array({Value::Object({{"\xED\xA0\x80", Value::Bool(false)},
                                    {"\xED\xA0\x81", Value::Bool(true)}})})},
  };
  for (const auto& c : cases) {
    for (auto r : {Compact(c.v), Indented(c.v)}) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), "json: duplicate object key") << c.name;
    }
  }
  // One invalid byte against three is not the same key.
  auto distinct = Compact(Value::Object(
      {{"\xFF", Value::Bool(true)}, {"\xFF\xFF\xFF", Value::Bool(false)}}));
  ASSERT_TRUE(distinct.ok());
  EXPECT_EQ(
      *distinct,
      "{\"\xEF\xBF\xBD\":true,\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\":false}");
}

}  // namespace
}  // namespace platform::json
