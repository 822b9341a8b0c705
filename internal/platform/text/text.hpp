#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// One code point and the number of bytes that encode it.
struct Rune {
  char32_t value;
  size_t size;
};

// The well-formed UTF-8 sequence that starts at s[i]: no overlong forms, no
// surrogates, nothing above U+10FFFF, and no sequence cut short by the end
// of s. Nothing when none starts there, i at or past the end included.
std::optional<Rune> DecodeUtf8(std::string_view s, size_t i = 0);

// Appends the UTF-8 encoding of cp, which must be a code point that is not
// a surrogate.
void AppendUtf8(std::string& out, char32_t cp);

// s without its leading and trailing Unicode white space (the set Go's
// unicode.IsSpace holds). A byte that begins no well-formed sequence is not
// white space, so it stays, as does everything between the first and the
// last character that is not white space.
std::string_view TrimSpace(std::string_view s);

// The twelve words Go tools accept for a boolean ("1", "t", "T", "true",
// "TRUE", "True" and their false counterparts); nothing for anything else.
std::optional<bool> ParseBoolWord(std::string_view s);

}  // namespace platform::text
