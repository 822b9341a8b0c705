// The JSON encoder. The input drives the building of a value (strings of any
// bytes, integers, booleans, arrays, objects in given and in key order);
// both encodings must parse as strict JSON back to that value, with invalid
// UTF-8 turned into U+FFFD and valid text unchanged, and the indented form
// must be the compact one laid out by its rules. The whole input is also
// encoded as one string and read back.
#include "platform/json/json.hpp"

#include "fuzz/fuzz_support.hpp"
#include "fuzz/strict_json.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int maxDepth = 12;
constexpr size_t maxChildren = 6;

// The value the encoder was given, as a reader should see it.
struct model {
  enum class Kind { String, Integer, Bool, Array, Object } kind;
  std::string text;  // a string (already as it must read back) or a number
  bool b = false;
  std::vector<model> children;
  std::vector<std::string> keys;  // an object's, beside its children
};

class builder {
 public:
  explicit builder(std::string_view in) : in_(in) {}

  bool duplicate() const { return duplicate_; }

  platform::json::Value build(model& m, int depth) {
    const uint8_t op = next();
    switch (depth >= maxDepth ? op % 3 : op % 6) {
      case 0: {
        std::string s = take(next());
        m.kind = model::Kind::String;
        m.text = fuzz::replaceInvalidUtf8(s);
        return platform::json::Value::String(std::move(s));
      }
      case 1: {
        uint64_t u = 0;
        for (int k = 0; k < 8; ++k) u = (u << 8) | next();
        // Small numbers are far more common than a run of 8 random bytes.
        const auto n = (op & 0x80) ? static_cast<int64_t>(u)
                                   : static_cast<int64_t>(u & 0xFF) - 128;
        m.kind = model::Kind::Integer;
        m.text = std::to_string(n);
        return platform::json::Value::Integer(n);
      }
      case 2:
        m.kind = model::Kind::Bool;
        m.b = (op & 0x80) != 0;
        return platform::json::Value::Bool(m.b);
      case 3: {
        m.kind = model::Kind::Array;
        auto v = (op & 0x80) ? platform::json::Value::Array()
                             : platform::json::Value::Array({});
        for (size_t n = next() % (maxChildren + 1); n > 0 && more(); --n) {
          model child;
          v.push(build(child, depth + 1));
          m.children.push_back(std::move(child));
        }
        return v;
      }
      default: {
        const bool assembled = op % 6 == 5;
        m.kind = model::Kind::Object;
        std::vector<platform::json::Member> members;
        std::set<std::string> keys;
        for (size_t n = next() % (maxChildren + 1); n > 0 && more(); --n) {
          std::string key = take(next() % 8);
          model child;
          platform::json::Value value = build(child, depth + 1);
          // Keys that differ only in invalid UTF-8 are written alike.
          if (!keys.insert(fuzz::replaceInvalidUtf8(key)).second) {
            duplicate_ = true;
          }
          m.keys.push_back(fuzz::replaceInvalidUtf8(key));
          m.children.push_back(std::move(child));
          members.push_back({std::move(key), std::move(value)});
        }
        if (assembled) {
          // Key order is the byte order of the keys as given.
          std::vector<size_t> order(members.size());
          for (size_t i = 0; i < order.size(); ++i) order[i] = i;
          std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return members[a].key < members[b].key;
          });
          std::vector<model> sortedChildren;
          std::vector<std::string> sortedKeys;
          for (size_t i : order) {
            sortedChildren.push_back(std::move(m.children[i]));
            sortedKeys.push_back(std::move(m.keys[i]));
          }
          m.children = std::move(sortedChildren);
          m.keys = std::move(sortedKeys);
          return platform::json::Value::SortedObject(std::move(members));
        }
        platform::json::Value v = platform::json::Value::Object();
        for (auto& member : members) {
          v.add(std::move(member.key), std::move(member.value));
        }
        return v;
      }
    }
  }

 private:
  bool more() const { return pos_ < in_.size(); }
  uint8_t next() {
    return more() ? static_cast<uint8_t>(in_[pos_++]) : uint8_t{0};
  }
  std::string take(size_t n) {
    n = std::min(n, in_.size() - pos_);
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }

  std::string_view in_;
  size_t pos_ = 0;
  bool duplicate_ = false;
};

bool same(const model& m, const fuzz::jsonNode& n) {
  using K = fuzz::jsonNode::Kind;
  switch (m.kind) {
    case model::Kind::String:
      return n.kind == K::String && n.text == m.text;
    case model::Kind::Integer:
      return n.kind == K::Number && n.text == m.text;
    case model::Kind::Bool:
      return n.kind == (m.b ? K::True : K::False);
    case model::Kind::Array:
      if (n.kind != K::Array || n.items.size() != m.children.size()) {
        return false;
      }
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (!same(m.children[i], n.items[i])) return false;
      }
      return true;
    case model::Kind::Object:
      if (n.kind != K::Object || n.keys != m.keys ||
          n.items.size() != m.children.size()) {
        return false;
      }
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (!same(m.children[i], n.items[i])) return false;
      }
      return true;
  }
  return false;
}

// The compact text laid out as the indented form must be: every element and
// member on its own line, two spaces a level, ": " after a key, empty
// containers kept as "[]" and "{}".
std::string layOut(std::string_view compact) {
  std::string out;
  int level = 0;
  auto newline = [&](int l) {
    out.push_back('\n');
    out.append(static_cast<size_t>(l) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '"') {
      const size_t start = i++;
      while (compact[i] != '"') i += compact[i] == '\\' ? 2 : 1;
      out.append(compact.substr(start, i - start + 1));
    } else if (c == '[' || c == '{') {
      out.push_back(c);
      if (i + 1 < compact.size() && compact[i + 1] == (c == '[' ? ']' : '}')) {
        out.push_back(compact[++i]);
      } else {
        newline(++level);
      }
    } else if (c == ']' || c == '}') {
      newline(--level);
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(c);
      newline(level);
    } else if (c == ':') {
      out.append(": ");
    } else {
      FUZZ_CHECK(c != ' ' && c != '\t' && c != '\n' && c != '\r');
      out.push_back(c);
    }
  }
  return out;
}

// No character that can open markup or end a line in script appears raw.
void checkNoMarkup(std::string_view text) {
  FUZZ_CHECK(text.find_first_of("<>&") == std::string_view::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA9") == std::string_view::npos);
}

void checkDocument(const std::string& text, const model& m) {
  std::string why;
  auto parsed = fuzz::parseStrictJson(text, &why);
  if (!parsed) {
    std::fprintf(stderr, "not strict JSON (%s): %s\n", why.c_str(),
                 text.c_str());
  }
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(same(m, *parsed));
  checkNoMarkup(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::selfTestStrictJson();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::bytes(data, size);

  // The input as one string.
  std::string quoted;
  platform::json::AppendString(quoted, in);
  auto str = fuzz::parseStrictJson(quoted);
  FUZZ_CHECK(str && str->kind == fuzz::jsonNode::Kind::String);
  FUZZ_CHECK(str->text == fuzz::replaceInvalidUtf8(in));
  if (fuzz::validUtf8(in)) FUZZ_CHECK(str->text == in);
  checkNoMarkup(quoted);

  // A value built from the input.
  builder b(in);
  model m;
  const platform::json::Value v = b.build(m, 0);
  auto compact = platform::json::Compact(v);
  auto indented = platform::json::Indented(v);
  if (b.duplicate()) {
    FUZZ_CHECK(!compact.ok() && !indented.ok());
    return 0;
  }
  FUZZ_CHECK(compact.ok() && indented.ok());
  checkDocument(*compact, m);
  checkDocument(*indented, m);
  FUZZ_CHECK(*indented == layOut(*compact));
  return 0;
}
