#include "platform/json/json.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace platform::json {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts s[i], or 0 when
// none does: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t sequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  int b0 = at(0);
  if (b0 < 0x80) return 1;
  // The range the second byte must lie in narrows for the lead bytes that
  // could otherwise encode an overlong form, a surrogate or too large a value.
  int lo = 0x80, hi = 0xBF;
  size_t n;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  int b1 = at(1);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    int b = at(k);
    if (b < 0 || !continuation(static_cast<unsigned char>(b))) return 0;
  }
  return n;
}

}  // namespace

Value::Value(std::variant<std::string, int64_t, bool, Items, Members> v)
    : v_(std::move(v)) {}

Value Value::String(std::string s) { return Value(std::move(s)); }
Value Value::Integer(int64_t n) { return Value(n); }
Value Value::Bool(bool b) { return Value(b); }
Value Value::Array(std::vector<Value> items) { return Value(std::move(items)); }
Value Value::Object(std::vector<Member> members) {
  return Value(std::move(members));
}
Value Value::Assembled(std::vector<Member> members) {
  // std::string compares through char_traits<char>, which orders like memcmp:
  // by unsigned byte value.
  std::stable_sort(
      members.begin(), members.end(),
      [](const Member& a, const Member& b) { return a.key < b.key; });
  return Value(std::move(members));
}

Value& Value::push(Value v) {
  if (auto* items = std::get_if<Items>(&v_)) items->push_back(std::move(v));
  return *this;
}

Value& Value::add(std::string key, Value v) {
  if (auto* members = std::get_if<Members>(&v_)) {
    members->push_back(Member{std::move(key), std::move(v)});
  }
  return *this;
}

void AppendString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = sequenceLength(s, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
        continue;
      }
      // Both separators end a line in JavaScript, so they are escaped for
      // readers that treat the text as script.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028"
                                                                : "\\u2029");
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        // The markup characters are escaped so that a document pasted into
        // HTML cannot open a tag or an entity.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// Encodes one value into out; indent is empty for the compact form.
class Writer {
 public:
  explicit Writer(std::string_view indent) : indent_(indent) {}

  Result<void> write(const Value& v, int level) {
    if (const auto* s = std::get_if<std::string>(&v.v_)) {
      AppendString(out_, *s);
    } else if (const auto* n = std::get_if<int64_t>(&v.v_)) {
      out_.append(std::to_string(*n));
    } else if (const auto* b = std::get_if<bool>(&v.v_)) {
      out_.append(*b ? "true" : "false");
    } else if (const auto* items = std::get_if<Value::Items>(&v.v_)) {
      if (items->empty()) {
        out_.append("[]");
        return Ok();
      }
      out_.push_back('[');
      for (size_t i = 0; i < items->size(); ++i) {
        if (i > 0) out_.push_back(',');
        newline(level + 1);
        if (auto r = write((*items)[i], level + 1); !r.ok()) return r;
      }
      newline(level);
      out_.push_back(']');
    } else if (const auto* members = std::get_if<Value::Members>(&v.v_)) {
      if (members->empty()) {
        out_.append("{}");
        return Ok();
      }
      std::set<std::string> seen;
      out_.push_back('{');
      for (size_t i = 0; i < members->size(); ++i) {
        const Member& m = (*members)[i];
        if (i > 0) out_.push_back(',');
        newline(level + 1);
        const size_t keyStart = out_.size();
        AppendString(out_, m.key);
        // A reader keeps only one of two equal keys, and which one differs
        // between readers. Keys are compared as written, because two keys
        // that differ only in invalid UTF-8 are written the same.
        if (!seen.insert(out_.substr(keyStart)).second) {
          return Error("json: duplicate object key");
        }
        out_.push_back(':');
        if (!indent_.empty()) out_.push_back(' ');
        if (auto r = write(m.value, level + 1); !r.ok()) return r;
      }
      newline(level);
      out_.push_back('}');
    }
    return Ok();
  }

  std::string take() { return std::move(out_); }

 private:
  void newline(int level) {
    if (indent_.empty()) return;
    out_.push_back('\n');
    for (int i = 0; i < level; ++i) out_.append(indent_);
  }

  std::string_view indent_;
  std::string out_;
};

Result<std::string> Compact(const Value& v) {
  Writer w("");
  if (auto r = w.write(v, 0); !r.ok()) return r.error();
  return w.take();
}

Result<std::string> Indented(const Value& v) {
  Writer w("  ");
  if (auto r = w.write(v, 0); !r.ok()) return r.error();
  return w.take();
}

}  // namespace platform::json
