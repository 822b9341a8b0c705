/*
 * Parses a strict subset of JSON into a tree of Nodes: integers only, no repeated keys, limited
 * nesting. Parse() runs a reader over the text; document() checks the encoding first, then value()
 * chooses by the next character and recurses through array() and object(). All of them share pos_,
 * and a failure leaves it near the place where reading stopped, which becomes the offset in the
 * error. The Node methods then look members up in the finished tree.
 */
#include "platform/json/parse.hpp"

#include "platform/text/text.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace platform::json {
namespace {

// Bounds the recursion, so deep input fails instead of exhausting the stack. The outermost value
// has depth 0: 64 nested empty arrays pass, but a number inside the innermost would be at depth 64
// and is refused.
constexpr int maxDepth = 64;

bool in(int b, int lo, int hi) { return b >= lo && b <= hi; }

class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  std::optional<Node> document() {
    // Checking the whole text up front lets string() copy non-ASCII bytes without looking at them
    // again.
    for (size_t i = 0; i < s_.size();) {
      auto rune = text::DecodeUtf8(s_, i);
      if (!rune) {
        pos_ = i;
        return std::nullopt;
      }
      i += rune->size;
    }
    // A byte order mark is valid UTF-8, so the loop above lets it through.
    if (s_.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    space();
    auto v = value(0);
    if (!v) return std::nullopt;
    space();
    // Only one value is allowed: "1 2" fails here at offset 2.
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

  size_t offset() const { return pos_; }

 private:
  bool more() const { return pos_ < s_.size(); }
  // The '\0' at the end of the text matches no expected character, so callers can compare without
  // testing for the end first.
  char peek() const { return more() ? s_[pos_] : '\0'; }

  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                      peek() == '\r')) {
      ++pos_;
    }
  }

  // Moves pos_ only on a full match.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Node> value(int depth) {
    if (depth >= maxDepth) return std::nullopt;
    Node n;
    switch (peek()) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        auto str = string();
        if (!str) return std::nullopt;
        n.kind = Node::Kind::String;
        n.text = std::move(*str);
        return n;
      }
      case 't':
      case 'f':
        n.kind = Node::Kind::Bool;
        n.boolean = peek() == 't';
        if (!literal(n.boolean ? "true" : "false")) return std::nullopt;
        return n;
      case 'n':
        if (!literal("null")) return std::nullopt;
        return n;
      default:
        return integer();
    }
  }

  std::optional<Node> integer() {
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!more() || peek() < '0' || peek() > '9') return std::nullopt;
    // Accumulated as a negative number, whose range holds every int64_t.
    int64_t v = 0;
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const bool leadingZero = peek() == '0';
    while (more() && peek() >= '0' && peek() <= '9') {
      const int d = peek() - '0';
      // Tests whether v * 10 - d would fall below the minimum before computing it. Division rounds
      // towards zero, so with v at -922337203685477580 a digit 8 passes and reaches the minimum
      // exactly, while a 9 is refused.
      if (v < (lowest + d) / 10) return std::nullopt;
      v = v * 10 - d;
      ++pos_;
      // Stops after a leading 0, so the check below sees the second digit of "01" and refuses it.
      if (leadingZero) break;
    }
    if (more() && (peek() == '.' || peek() == 'e' || peek() == 'E' ||
                   (peek() >= '0' && peek() <= '9'))) {
      return std::nullopt;
    }
    // 9223372036854775808 is valid only with a minus sign; without one, -v would overflow.
    if (!negative && v == lowest) return std::nullopt;
    Node n;
    n.kind = Node::Kind::Integer;
    n.integer = negative ? v : -v;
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
      if (!more()) return std::nullopt;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Control characters must be written as escapes inside a string.
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (!more()) return std::nullopt;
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
          // A low surrogate cannot come first.
          if (!cp || in(static_cast<int>(*cp), 0xDC00, 0xDFFF)) {
            return std::nullopt;
          }
          if (in(static_cast<int>(*cp), 0xD800, 0xDBFF)) {
            if (!literal("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || !in(static_cast<int>(*low), 0xDC00, 0xDFFF)) {
              return std::nullopt;
            }
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          text::AppendUtf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::optional<Node> array(int depth) {
    ++pos_;
    Node n;
    n.kind = Node::Kind::Array;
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
      // After a comma the loop demands another value, so "[1,]" fails when value() meets the
      // bracket.
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ']') {
        ++pos_;
        return n;
      } else {
        return std::nullopt;
      }
    }
  }

  std::optional<Node> object(int depth) {
    ++pos_;
    Node n;
    n.kind = Node::Kind::Object;
    std::set<std::string, std::less<>> seen;
    space();
    if (peek() == '}') {
      ++pos_;
      return n;
    }
    for (;;) {
      space();
      if (peek() != '"') return std::nullopt;
      auto key = string();
      if (!key) return std::nullopt;
      if (!seen.insert(*key).second) return std::nullopt;
      space();
      if (peek() != ':') return std::nullopt;
      ++pos_;
      space();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      // keys and items grow together, so keys[i] names items[i]; find() depends on that.
      n.keys.push_back(std::move(*key));
      n.items.push_back(std::move(*v));
      space();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        return n;
      } else {
        return std::nullopt;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// The pointer leads into items and is valid only while this node lives and its items stay
// unchanged. A missing key and a node that is not an object both give nullptr.
const Node* Node::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

// Equal counts plus every name found means no extra key, provided that names holds no name twice.
bool Node::hasExactlyKeys(std::initializer_list<std::string_view> names) const {
  if (kind != Kind::Object || keys.size() != names.size()) return false;
  for (std::string_view k : names) {
    if (find(k) == nullptr) return false;
  }
  return true;
}

error::Result<Node> Parse(std::string_view text) {
  reader r(text);
  auto v = r.document();
  if (!v) {
    return error::Error("invalid JSON at offset " + std::to_string(r.offset()));
  }
  return std::move(*v);
}

}  // namespace platform::json
