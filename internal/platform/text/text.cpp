/*
 * Reads and writes UTF-8 one code point at a time, trims white space with the help of that
 * decoder, and parses boolean words. The functions share no state. Malformed input is an empty
 * result from DecodeUtf8, not an error, and TrimSpace steps over it byte by byte.
 */
#include "platform/text/text.hpp"

namespace platform::text {
namespace {

bool in(int b, int lo, int hi) { return b >= lo && b <= hi; }

bool isSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 ||
         r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 ||
         r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

}  // namespace

std::optional<Rune> DecodeUtf8(std::string_view s, size_t i) {
  // Past the end this gives -1, which lies in no range below, so a sequence cut short fails the
  // same checks as a bad byte.
  auto byte = [&](size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  const int b0 = byte(0);
  if (in(b0, 0x00, 0x7F)) return Rune{static_cast<char32_t>(b0), 1};
  // The second byte's range narrows for the lead bytes that could otherwise
  // encode an overlong form, a surrogate or too large a value.
  int lo = 0x80, hi = 0xBF;
  size_t n;
  char32_t r;
  if (in(b0, 0xC2, 0xDF)) {
    n = 2, r = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    n = 3, r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    n = 4, r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  if (!in(byte(1), lo, hi)) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    const int b = byte(k);
    if (!in(b, 0x80, 0xBF)) return std::nullopt;
    // Each further byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
    r = (r << 6) | (b & 0x3F);
  }
  return Rune{r, n};
}

// For example, U+00E9 takes the second branch and gives C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  auto put = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

std::string_view TrimSpace(std::string_view s) {
  // begin equal to s.size() means that only space was seen so far. For "  a b  " begin becomes 2
  // and end 5, which keeps the inner space.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    auto rune = DecodeUtf8(s, i);
    const size_t n = rune ? rune->size : 1;
    if (!rune || !isSpace(rune->value)) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  if (begin == s.size()) return {};
  return s.substr(begin, end - begin);
}

std::optional<bool> ParseBoolWord(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" ||
      s == "True") {
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" ||
      s == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace platform::text
