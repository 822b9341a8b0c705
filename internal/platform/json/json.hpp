#pragma once

#include "platform/error/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::json {

struct Member;

// A JSON value: a string, an integer, a boolean, an array, or an object whose
// members keep the order in which they were added. There is no null and no
// fraction: nothing this layer is used for needs them.
class Value {
 public:
  static Value String(std::string s);
  static Value Integer(int64_t n);
  static Value Bool(bool b);
  static Value Array();
  static Value Array(std::vector<Value> items);
  // Members in the order given, as a record lists its fields.
  static Value Object();
  static Value Object(std::vector<Member> members);
  // Members in ascending byte order of their keys, whatever order they were
  // given in: a document assembled from named values.
  static Value SortedObject(std::vector<Member> members);

  // Appends an element to an array; ignored on any other kind.
  Value& push(Value v);
  // Appends a member to an object; ignored on any other kind.
  Value& add(std::string key, Value v);

 private:
  friend class Writer;
  using Items = std::vector<Value>;
  using Members = std::vector<Member>;
  explicit Value(std::variant<std::string, int64_t, bool, Items, Members> v);
  std::variant<std::string, int64_t, bool, Items, Members> v_;
};

struct Member {
  std::string key;
  Value value;
};

// Defined here, not as default arguments: clang instantiates those inside
// Value, where Member is still incomplete.
inline Value Value::Array() { return Array(std::vector<Value>()); }
inline Value Value::Object() { return Object(std::vector<Member>()); }

// Encodes v without any white space between tokens.
// Fails only when an object holds the same key twice (keys that differ only
// in invalid UTF-8 are the same once written).
error::Result<std::string> Compact(const Value& v);

// Encodes v with each member and element on a line of its own, indented by
// two spaces per level, "key": value, and the closing bracket at its opener's
// level; empty containers are "[]" and "{}". No trailing newline.
// Fails only when an object holds the same key twice (keys that differ only
// in invalid UTF-8 are the same once written).
error::Result<std::string> Indented(const Value& v);

// Appends s to out as a JSON string in quotes. '"' and '\\' are escaped,
// \b \t \n \f \r stand for their controls, other controls and "<", ">", "&",
// U+2028, U+2029 are written as \u escapes with lowercase hex, and each byte
// that does not begin a valid UTF-8 sequence becomes U+FFFD. Everything else,
// other non-ASCII text included, is copied as it is.
void AppendString(std::string& out, std::string_view s);

}  // namespace platform::json
