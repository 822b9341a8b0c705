// The JSON reader, against the strict checker: whatever the reader accepts
// the checker accepts too, with the same strings, keys and integers; whatever
// the checker accepts the reader accepts as well, unless it holds a number
// that is not an int64_t integer or nests deeper than the reader allows.
#include "platform/json/parse.hpp"

#include "fuzz/fuzz_support.hpp"
#include "fuzz/strict_json.hpp"

#include <string>

namespace {

constexpr int readerDepth = 64;

using platform::json::Node;

// True when the checker's value is one the reader must accept: integers in
// range only, nesting within the reader's bound.
bool readable(const fuzz::jsonNode& n, int depth) {
  if (depth >= readerDepth) return false;
  switch (n.kind) {
    case fuzz::jsonNode::Kind::Number: {
      if (n.text.find_first_of(".eE") != std::string::npos) return false;
      const bool negative = n.text[0] == '-';
      const std::string digits = n.text.substr(negative ? 1 : 0);
      const std::string limit =
          negative ? "9223372036854775808" : "9223372036854775807";
      return digits.size() < limit.size() ||
             (digits.size() == limit.size() && digits <= limit);
    }
    case fuzz::jsonNode::Kind::Array:
    case fuzz::jsonNode::Kind::Object:
      for (const auto& c : n.items) {
        if (!readable(c, depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

void same(const Node& ours, const fuzz::jsonNode& theirs) {
  using K = fuzz::jsonNode::Kind;
  switch (theirs.kind) {
    case K::String:
      FUZZ_CHECK(ours.kind == Node::Kind::String && ours.text == theirs.text);
      return;
    case K::Number:
      FUZZ_CHECK(ours.kind == Node::Kind::Integer);
      // "-0" reads as 0.
      FUZZ_CHECK(std::to_string(ours.integer) == theirs.text ||
                 (ours.integer == 0 && theirs.text == "-0"));
      return;
    case K::True:
    case K::False:
      FUZZ_CHECK(ours.kind == Node::Kind::Bool &&
                 ours.boolean == (theirs.kind == K::True));
      return;
    case K::Null:
      FUZZ_CHECK(ours.kind == Node::Kind::Null);
      return;
    case K::Array:
    case K::Object:
      FUZZ_CHECK(ours.kind == (theirs.kind == K::Array ? Node::Kind::Array
                                                       : Node::Kind::Object));
      FUZZ_CHECK(ours.items.size() == theirs.items.size());
      FUZZ_CHECK(ours.keys == theirs.keys);
      for (size_t i = 0; i < ours.items.size(); ++i) {
        same(ours.items[i], theirs.items[i]);
      }
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::selfTestStrictJson();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  auto ours = platform::json::Parse(text);
  auto theirs = fuzz::parseStrictJson(text);
  if (ours.ok()) {
    FUZZ_CHECK(theirs.has_value());
    same(*ours, *theirs);
  } else if (theirs) {
    FUZZ_CHECK(!readable(*theirs, 0));
  }
  return 0;
}
