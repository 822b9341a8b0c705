#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// One value of a parsed JSON document.
struct jsonNode {
  enum class Kind { String, Number, True, False, Null, Array, Object };
  Kind kind = Kind::Null;
  std::string text;             // a string's decoded bytes, a number as written
  std::vector<jsonNode> items;  // elements, or members' values
  std::vector<std::string> keys;  // members' keys, beside their values
};

// Parses text as exactly one JSON document under RFC 8259 read strictly, with
// nlohmann/json's parser (Debian's nlohmann-json3-dev), written apart from
// platform/json, so that the reader is held against another reading of the
// grammar: the whole text is valid UTF-8 without a byte order mark; white
// space is only space, tab, line feed and carriage return; strings hold no
// raw control character and only the standard escapes, with every \u
// surrogate in a pair; numbers follow the grammar; nothing follows the value;
// no comments. Added here, as the library allows them: no object repeats a
// key (the library keeps the last), no byte order mark (the library skips
// one), no NUL byte (the library takes one for the end of the input),
// nesting no deeper than 512. Where the library is stricter than the
// grammar: a number too large for a double (1e400) is refused; a number is
// given as written when it is not an integer or beyond 64 bits, otherwise as
// its decimal value ("-0" as "0"). On failure returns nothing and, when why
// is given, sets it to the reason.
std::optional<jsonNode> parseStrictJson(std::string_view text,
                                        std::string* why = nullptr);

// Whether s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool validUtf8(std::string_view s);

// s with every byte that does not begin a well-formed UTF-8 sequence
// replaced by U+FFFD, the well-formed sequences copied.
std::string replaceInvalidUtf8(std::string_view s);

// Runs the checker over a few documents of known verdict and aborts when one
// comes out wrong, so that a fuzzer never runs with a checker that accepts
// everything.
void selfTestStrictJson();

}  // namespace fuzz
