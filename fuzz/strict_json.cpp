#include "fuzz/strict_json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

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

// Builds the document from the events of nlohmann/json's SAX parser, a
// reader written apart from this project's, and adds the two rules it does
// not hold itself: no object repeats a key, and nesting stops at maxDepth.
// The rest (the grammar of numbers, strings and their escapes and surrogate
// pairs, UTF-8 inside strings, white space, nothing after the value) is the
// library's.
class builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<jsonNode> result;
  std::string why;

  bool null() override {
    return add(jsonNode{jsonNode::Kind::Null, {}, {}, {}});
  }
  bool boolean(bool v) override {
    return add(
        jsonNode{v ? jsonNode::Kind::True : jsonNode::Kind::False, {}, {}, {}});
  }
  bool number_integer(number_integer_t v) override {
    return add(jsonNode{jsonNode::Kind::Number, std::to_string(v), {}, {}});
  }
  bool number_unsigned(number_unsigned_t v) override {
    return add(jsonNode{jsonNode::Kind::Number, std::to_string(v), {}, {}});
  }
  bool number_float(number_float_t, const string_t& text) override {
    return add(jsonNode{jsonNode::Kind::Number, text, {}, {}});
  }
  bool string(string_t& v) override {
    return add(jsonNode{jsonNode::Kind::String, v, {}, {}});
  }
  bool binary(binary_t&) override { return refuse("binary value"); }
  bool start_object(std::size_t) override {
    return open(jsonNode::Kind::Object);
  }
  bool key(string_t& k) override {
    frame& f = stack_.back();
    if (!f.seen.insert(k).second) return refuse("repeated key");
    f.node.keys.push_back(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(jsonNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t at, const std::string&,
                   const nlohmann::detail::exception& e) override {
    why = std::string(e.what()) + " at " + std::to_string(at);
    return false;
  }

 private:
  struct frame {
    jsonNode node;
    std::set<std::string> seen;
  };

  bool refuse(const std::string& reason) {
    why = reason;
    return false;
  }
  bool add(jsonNode n) {
    if (stack_.empty()) {
      result = std::move(n);
    } else {
      stack_.back().node.items.push_back(std::move(n));
    }
    return true;
  }
  bool open(jsonNode::Kind kind) {
    if (static_cast<int>(stack_.size()) >= maxDepth) {
      return refuse("nesting deeper than " + std::to_string(maxDepth));
    }
    stack_.push_back(frame{jsonNode{kind, {}, {}, {}}, {}});
    return true;
  }
  bool close() {
    jsonNode n = std::move(stack_.back().node);
    stack_.pop_back();
    return add(std::move(n));
  }

  std::vector<frame> stack_;
};

}  // namespace

std::optional<jsonNode> parseStrictJson(std::string_view text,
                                        std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<jsonNode> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  // The library skips a byte order mark; RFC 8259 lets a reader refuse one,
  // and the documents here never carry one. Outside strings, bytes that are
  // not UTF-8 are not JSON either.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte order mark");
  if (!validUtf8(text)) return fail("not valid UTF-8");
  // The library takes a NUL byte for the end of the input and would accept
  // what comes before it. JSON has no place for one: outside a string it is
  // not white space, inside one it is an unescaped control character.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte");
  builder b;
  const bool ok = nlohmann::json::sax_parse(
      text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !b.result) return fail(b.why.empty() ? "refused" : b.why);
  return b.result;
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
      {"[1,{\"a\":[]}]", true},
      {"{\"a\":{\"b\":1},\"b\":{\"b\":2}}", true},
      {"{\"a\":1,\"b\":{},\"a\":3}", false},
      {"\"\\udc00\"", false},
      {"[1]/**/", false},
      // The library refuses a number too large for a double, which the
      // grammar allows; the project's reader refuses it too (not an
      // integer), so the differential target loses nothing by it.
      {"1e400", false},
      {std::string_view("337\0{", 5), false},
      {std::string_view("[1]\0", 4), false},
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
