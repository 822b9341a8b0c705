#include "platform/json/json.hpp"

#include "platform/text/text.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace platform::json {

Value::Value(std::variant<std::string, int64_t, bool, Items, Members> v)
    : v_(std::move(v)) {}

Value Value::String(std::string s) { return Value(std::move(s)); }
Value Value::Integer(int64_t n) { return Value(n); }
Value Value::Bool(bool b) { return Value(b); }
Value Value::Array(std::vector<Value> items) { return Value(std::move(items)); }
Value Value::Object(std::vector<Member> members) {
  return Value(std::move(members));
}
Value Value::SortedObject(std::vector<Member> members) {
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
      auto rune = text::DecodeUtf8(s, i);
      if (!rune) {
        out.append("\xEF\xBF\xBD");
        ++i;
        continue;
      }
      // Both separators end a line in JavaScript, so they are escaped for
      // readers that treat the text as script.
      if (rune->value == 0x2028 || rune->value == 0x2029) {
        out.append(rune->value == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out.append(s.substr(i, rune->size));
      }
      i += rune->size;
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

  error::Result<void> write(const Value& v, int level) {
    if (const auto* s = std::get_if<std::string>(&v.v_)) {
      AppendString(out_, *s);
    } else if (const auto* n = std::get_if<int64_t>(&v.v_)) {
      out_.append(std::to_string(*n));
    } else if (const auto* b = std::get_if<bool>(&v.v_)) {
      out_.append(*b ? "true" : "false");
    } else if (const auto* items = std::get_if<Value::Items>(&v.v_)) {
      if (items->empty()) {
        out_.append("[]");
        return error::Ok();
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
        return error::Ok();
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
          return error::Error("json: duplicate object key");
        }
        out_.push_back(':');
        if (!indent_.empty()) out_.push_back(' ');
        if (auto r = write(m.value, level + 1); !r.ok()) return r;
      }
      newline(level);
      out_.push_back('}');
    }
    return error::Ok();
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

error::Result<std::string> Compact(const Value& v) {
  Writer w("");
  if (auto r = w.write(v, 0); !r.ok()) return r.error();
  return w.take();
}

error::Result<std::string> Indented(const Value& v) {
  Writer w("  ");
  if (auto r = w.write(v, 0); !r.ok()) return r.error();
  return w.take();
}

}  // namespace platform::json
