#include "fuzz/strict_json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace fuzz {
namespace {

constexpr int maxDepth = 512;

// The length of the well-formed sequence at s[i] by the table of
// well-formed byte sequences in the Unicode standard, or 0.
size_t sequenceAt(std::string_view s, size_t i) {
  auto byte = [&](size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  const int b0 = byte(0);
  if (in(b0, 0x00, 0x7F)) return 1;
  const int b1 = byte(1);
  if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
  const int b2 = byte(2);
  auto three = [&](int lo, int hi) {
    return in(b1, lo, hi) && in(b2, 0x80, 0xBF) ? 3 : 0;
  };
  if (b0 == 0xE0) return three(0xA0, 0xBF);
  if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) return three(0x80, 0xBF);
  if (b0 == 0xED) return three(0x80, 0x9F);
  const int b3 = byte(3);
  auto four = [&](int lo, int hi) {
    return in(b1, lo, hi) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
  };
  if (b0 == 0xF0) return four(0x90, 0xBF);
  if (in(b0, 0xF1, 0xF3)) return four(0x80, 0xBF);
  if (b0 == 0xF4) return four(0x80, 0x8F);
  return 0;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class parser {
 public:
  explicit parser(std::string_view text) : s_(text) {}

  std::optional<jsonNode> document() {
    if (!validUtf8(s_)) return fail("not valid UTF-8");
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte order mark");
    space();
    auto v = value(0);
    if (!v) return std::nullopt;
    space();
    if (pos_ != s_.size()) return fail("text after the value");
    return v;
  }

  std::string why() const { return why_; }

 private:
  std::nullopt_t fail(const char* reason) {
    if (why_.empty()) {
      why_ = std::string(reason) + " at offset " + std::to_string(pos_);
    }
    return std::nullopt;
  }

  bool more() const { return pos_ < s_.size(); }
  char peek() const { return more() ? s_[pos_] : '\0'; }

  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                      peek() == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<jsonNode> value(int depth) {
    if (depth > maxDepth) return fail("nested too deep");
    jsonNode n;
    switch (peek()) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        auto str = string();
        if (!str) return std::nullopt;
        n.kind = jsonNode::Kind::String;
        n.text = std::move(*str);
        return n;
      }
      case 't':
        if (!literal("true")) return fail("bad literal");
        n.kind = jsonNode::Kind::True;
        return n;
      case 'f':
        if (!literal("false")) return fail("bad literal");
        n.kind = jsonNode::Kind::False;
        return n;
      case 'n':
        if (!literal("null")) return fail("bad literal");
        n.kind = jsonNode::Kind::Null;
        return n;
      default:
        return number();
    }
  }

  std::optional<jsonNode> number() {
    const size_t start = pos_;
    auto digits = [&] {
      size_t n = 0;
      while (more() && peek() >= '0' && peek() <= '9') ++pos_, ++n;
      return n;
    };
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("expected a value");
    }
    if (peek() == '.') {
      ++pos_;
      if (digits() == 0) return fail("no digits after the decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) return fail("no digits in the exponent");
    }
    jsonNode n;
    n.kind = jsonNode::Kind::Number;
    n.text = std::string(s_.substr(start, pos_ - start));
    return n;
  }

  std::optional<uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  std::optional<std::string> string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (!more()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return fail("raw control character in a string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (!more()) return fail("unterminated escape");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail("bad \\u escape");
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fail("lone low surrogate");
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return fail("lone high surrogate");
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
              return fail("high surrogate without its low half");
            }
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, *cp);
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  std::optional<jsonNode> array(int depth) {
    ++pos_;
    jsonNode n;
    n.kind = jsonNode::Kind::Array;
    space();
    if (peek() == ']') {
      ++pos_;
      return n;
    }
    for (;;) {
      space();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      n.items.push_back(std::move(*v));
      space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return n;
      }
      return fail("expected , or ]");
    }
  }

  std::optional<jsonNode> object(int depth) {
    ++pos_;
    jsonNode n;
    n.kind = jsonNode::Kind::Object;
    std::set<std::string> keys;
    space();
    if (peek() == '}') {
      ++pos_;
      return n;
    }
    for (;;) {
      space();
      if (peek() != '"') return fail("expected a key");
      auto key = string();
      if (!key) return std::nullopt;
      if (!keys.insert(*key).second) return fail("repeated key");
      space();
      if (peek() != ':') return fail("expected :");
      ++pos_;
      space();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      n.keys.push_back(std::move(*key));
      n.items.push_back(std::move(*v));
      space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return n;
      }
      return fail("expected , or }");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string why_;
};

}  // namespace

std::optional<jsonNode> parseStrictJson(std::string_view text,
                                        std::string* why) {
  parser p(text);
  auto v = p.document();
  if (!v && why != nullptr) *why = p.why();
  return v;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequenceAt(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void selfTestStrictJson() {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {R"({"a":[1,-0,2.5e+3,true,false,null,"\u00e9\ud83d\ude00\/"]})", true},
      {" [ ] ", true},
      {"\"\xE2\x82\xAC\"", true},
      {"", false},
      {"[1,]", false},
      {"{\"a\":1,\"a\":2}", false},
      {"01", false},
      {"1.", false},
      {"\"\x01\"", false},
      {"\"\\ud800\"", false},
      {"\"\\x41\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"[1] [2]", false},
      {"\xEF\xBB\xBF[]", false},
      {"[\f]", false},
      {"nul", false},
  };
  for (const auto& c : cases) {
    if (parseStrictJson(c.text).has_value() != c.ok) {
      std::fprintf(stderr, "strict JSON checker is wrong about: %.*s\n",
                   static_cast<int>(c.text.size()), c.text.data());
      std::abort();
    }
  }
  if (replaceInvalidUtf8("a\xFF\xE2\x82") !=
      "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") {
    std::fprintf(stderr, "replaceInvalidUtf8 is wrong\n");
    std::abort();
  }
}

}  // namespace fuzz
