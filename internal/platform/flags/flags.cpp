/*
 * Turns command-line arguments into writes through pointers registered beforehand, and builds the
 * usage text and the quoted values that complaints show. Options have to be defined first; each
 * definition stores its target and a text copy of the default. Parsing looks each name up in that
 * list and stores values as it goes, so options ahead of a complaint or a help request have
 * already changed their targets. Both of those endings write the usage text, which is built afresh
 * from the definitions.
 */
#include "platform/flags/flags.hpp"

#include "platform/text/text.hpp"

#include <algorithm>
#include <cstdint>

namespace platform::flags {
namespace {

// Go's printable set is letters, marks, numbers, punctuation, symbols and the
// ASCII space. Outside ASCII this keeps everything except the code points a
// terminal would hide or act on: C1 controls, spaces other than U+0020,
// format characters (bidirectional overrides among them), private use and
// noncharacters. Unassigned code points are kept, which is where this differs
// from Go's full tables.
bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  struct range {
    char32_t lo, hi;
  };
  static constexpr range hidden[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},    {0x070F, 0x070F},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},    {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},
      {0x2066, 0x206F},   {0x3000, 0x3000},    {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD},  {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},  {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask drops the lowest bit and the plane number, so one test matches the last two code
  // points of each plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF
  for (const range& h : hidden) {
    if (r >= h.lo && r <= h.hi) return false;
  }
  return true;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  // Starts at the highest digit and keeps leading zeros, giving a fixed width: 0x85 with 4 digits
  // starts at shift 12 and yields 0085.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += hex[(v >> shift) & 0xF];
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto rune = text::DecodeUtf8(s);
    // One undecodable byte is escaped and decoding starts again at the next, so the rest of a
    // broken sequence is judged byte by byte and nothing is lost.
    if (!rune) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    const char32_t r = rune->value;
    std::string_view bytes = s.substr(0, rune->size);
    s.remove_prefix(rune->size);
    // Tested before isPrintable, which accepts both characters and would let them through without
    // the backslash.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out += bytes;
    } else if (r == '\a') {
      out += "\\a";
    } else if (r == '\b') {
      out += "\\b";
    } else if (r == '\f') {
      out += "\\f";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\v') {
      out += "\\v";
    } else if (r < 0x80) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

FlagSet::FlagSet(std::string programName) : program_(std::move(programName)) {}

void FlagSet::boolFlag(const std::string& name, bool* target,
                       const std::string& usage) {
  // The default is copied as text now, so parsing into the target later does not alter what the
  // usage text shows; false becomes "" and is left out there.
  flags_.push_back({name, true, target, nullptr, usage, *target ? "true" : ""});
}

void FlagSet::stringFlag(const std::string& name, std::string* target,
                         const std::string& usage) {
  flags_.push_back({name, false, nullptr, target, usage, *target});
}

// Searches in definition order. The pointer refers into flags_, so defining another option may
// invalidate it.
const FlagSet::flag* FlagSet::find(std::string_view name) const {
  for (const flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<int> FlagSet::parse(const std::vector<std::string>& args,
                                  io::Output& err) {
  auto complain = [&](const std::string& line) {
    // Nothing sensible remains to be done when standard error fails.
    (void)err.write(line + "\n" + usage());
    return 2;
  };
  // Cleared up front, so a run that ends in help or a complaint leaves no arguments from an
  // earlier parse.
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty string, a lone "-" and an operand stop the loop without being consumed; i still
    // points at them when rest_ is filled.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        ++i;  // "--" itself is consumed
        break;
      }
    }
    std::string name = s.substr(minuses);
    // name has at least one character here: the argument is two or more long and a bare "--" has
    // already left the loop.
    if (name[0] == '-' || name[0] == '=') {
      return complain("bad flag syntax: " + s);
    }
    std::optional<std::string> value;
    // Only the first "=" splits, so "--x=y=z" gives the name x and the value "y=z".
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const flag* f = find(name);
    if (f == nullptr) {
      // Reached only when the lookup fails, so a program that defines its own "help" or "h" gets
      // an ordinary option.
      if (name == "help" || name == "h") {
        (void)err.write(usage());
        return 0;
      }
      return complain("flag provided but not defined: -" + name);
    }
    if (f->isBool) {
      bool v = true;
      if (value) {
        auto parsed = text::ParseBoolWord(*value);
        if (!parsed) {
          return complain("invalid boolean value " + Quote(*value) + " for -" +
                          name + ": parse error");
        }
        v = *parsed;
      }
      *f->boolTarget = v;
    } else {
      if (!value) {
        // The next argument is taken whatever it looks like, even "--" or another option.
        // Advancing i here keeps the loop from reading it again.
        if (i + 1 == args.size()) {
          return complain("flag needs an argument: -" + name);
        }
        value = args[++i];
      }
      *f->stringTarget = *value;
    }
  }
  // If every argument was consumed, i equals args.size() and the result is empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return std::nullopt;
}

std::string FlagSet::usage() const {
  std::vector<const flag*> sorted;
  for (const flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const flag* a, const flag* b) { return a->name < b->name; });

  std::string out = "Usage of " + program_ + ":\n";
  for (const flag* f : sorted) {
    // A name in back quotes inside the usage text names the value; otherwise
    // a text option's value is called "string".
    std::string text = f->usage;
    std::string valueName = f->isBool ? "" : "string";
    if (size_t open = text.find('`'); open != std::string::npos) {
      // The quotes are removed only as a pair: "`dir` to use" gives the value name dir and the
      // text "dir to use". A single back quote stays in the text.
      if (size_t close = text.find('`', open + 1); close != std::string::npos) {
        valueName = text.substr(open + 1, close - open - 1);
        text = text.substr(0, open) + valueName + text.substr(close + 1);
      }
    }
    std::string line = "  -" + f->name;
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter boolean keeps its text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : text) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!f->defaultValue.empty()) {
      line += " (default " +
              (f->isBool ? f->defaultValue : Quote(f->defaultValue)) + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace platform::flags
