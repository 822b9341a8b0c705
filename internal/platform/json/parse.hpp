#pragma once

#include "platform/error/error.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

// A value read from a JSON document. Only the members of its kind are set.
struct Node {
  enum class Kind { String, Integer, Bool, Null, Array, Object };
  Kind kind = Kind::Null;
  std::string text;               // a string, decoded
  int64_t integer = 0;            // an integer
  bool boolean = false;           // a boolean
  std::vector<Node> items;        // an array's elements, an object's values
  std::vector<std::string> keys;  // an object's keys, beside its values

  // The value of an object's member key; nullptr when there is none or this
  // is not an object.
  const Node* find(std::string_view key) const;
  // True when this is an object with exactly these keys, in any order.
  bool hasExactlyKeys(std::initializer_list<std::string_view> names) const;
};

// Reads text as exactly one JSON document, strictly: valid UTF-8 without a
// byte order mark, white space only space, tab, line feed and carriage
// return, strings without raw control characters and with only the standard
// escapes (every \u surrogate in a pair), no object repeating a key, nothing
// after the value, nesting at most 64 deep. A number must be an integer in
// the range of int64_t, without fraction or exponent, as this layer writes
// them. Failure: "invalid JSON at offset N" (the offset in bytes), never
// quoting the text.
error::Result<Node> Parse(std::string_view text);

}  // namespace platform::json
