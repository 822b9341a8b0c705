// The option parser on argument vectors: the input cut at NUL bytes is the
// list of arguments after the program name, parsed by a set with the
// command's own kinds of options.
#include "platform/flags/flags.hpp"
#include "platform/io/output.hpp"
#include "platform/text/text.hpp"

#include "fuzz/fuzz_support.hpp"
#include "tests/fakes/string_output.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

struct parsed {
  std::optional<int> status;
  std::string err;
  std::vector<std::string> rest;
  bool apply = false;
  std::string database, bucket, media, backup;
};

parsed parseArgs(const std::vector<std::string>& args, std::string* usage) {
  parsed p;
  p.media = "/www/wwwroot/media";  // a default that the usage text shows
  platform::flags::FlagSet fs("migrate-test-avatars-cos");
  fs.boolFlag("apply", &p.apply, "upload and switch the links");
  fs.stringFlag("confirm-database", &p.database, "database name");
  fs.stringFlag("confirm-bucket", &p.bucket, "bucket name");
  fs.stringFlag("media-dir", &p.media, "directory of the avatar files");
  fs.stringFlag("backup-dir", &p.backup, "backup directory");
  fakes::StringOutput err;
  p.status = fs.parse(args, err);
  p.err = err.text();
  p.rest = fs.rest();
  if (usage != nullptr) *usage = fs.usage();
  return p;
}

uint32_t hexDigits(std::string_view q, size_t& i, int n) {
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) {
    FUZZ_CHECK(i < q.size());
    const char c = q[i++];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else {
      FUZZ_CHECK(!"Quote writes lower-case hex digits");
    }
  }
  return v;
}

// The code point of a \u or \U escape, in UTF-8; Quote escapes only
// characters, never a surrogate or a value past U+10FFFF.
void appendRune(std::string& out, uint32_t cp) {
  FUZZ_CHECK(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
  platform::text::AppendUtf8(out, cp);
}

// Reads a Go double-quoted literal back, as strconv.Unquote does for the
// escapes Quote writes.
std::string unquote(std::string_view q) {
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    const char c = q[i++];
    FUZZ_CHECK(c != '"');
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    FUZZ_CHECK(i < q.size());
    const char e = q[i++];
    switch (e) {
      case 'a':
        out.push_back('\a');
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
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'x':
        out.push_back(static_cast<char>(hexDigits(q, i, 2)));
        break;
      case 'u':
        appendRune(out, hexDigits(q, i, 4));
        break;
      case 'U':
        appendRune(out, hexDigits(q, i, 8));
        break;
      default:
        FUZZ_CHECK(!"an escape Go does not know");
    }
  }
  return out;
}

// Code points a terminal hides or acts on; Quote must escape them.
bool hidden(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x061C ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

void checkQuote(const std::string& s) {
  const std::string q = platform::flags::Quote(s);
  FUZZ_CHECK(unquote(q) == s);
  for (size_t i = 0; i < q.size();) {
    const auto c = static_cast<unsigned char>(q[i]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Raw non-ASCII text must be well-formed and visible.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    FUZZ_CHECK(c >= 0xC2 && c <= 0xF4 && i + n <= q.size());
    uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(q[i + k]);
      FUZZ_CHECK((b & 0xC0) == 0x80);
      cp = (cp << 6) | (b & 0x3F);
    }
    FUZZ_CHECK(!hidden(cp));
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args =
      fuzz::splitAtNul(fuzz::bytes(data, size));

  std::string usage;
  const parsed p = parseArgs(args, &usage);
  FUZZ_CHECK(!p.status || *p.status == 0 || *p.status == 2);
  if (!p.status) {
    FUZZ_CHECK(p.err.empty());
    // What is left is what follows the options, unchanged.
    FUZZ_CHECK(p.rest.size() <= args.size());
    FUZZ_CHECK(std::equal(p.rest.begin(), p.rest.end(),
                          args.end() - static_cast<ptrdiff_t>(p.rest.size())));
    if (!p.rest.empty()) {
      const std::string& first = p.rest.front();
      const bool afterDashes = p.rest.size() < args.size() &&
                               args[args.size() - p.rest.size() - 1] == "--";
      FUZZ_CHECK(afterDashes || first.size() < 2 || first[0] != '-');
    }
  } else if (*p.status == 0) {
    FUZZ_CHECK(p.err == usage);
  } else {
    // One complaint line, then the usage text.
    FUZZ_CHECK(p.err.size() > usage.size() + 1);
    FUZZ_CHECK(
        p.err.compare(p.err.size() - usage.size(), usage.size(), usage) == 0);
    FUZZ_CHECK(p.err[p.err.size() - usage.size() - 1] == '\n');
  }

  // No state survives between parses.
  const parsed again = parseArgs(args, nullptr);
  FUZZ_CHECK(again.status == p.status && again.err == p.err &&
             again.rest == p.rest && again.apply == p.apply &&
             again.database == p.database && again.bucket == p.bucket &&
             again.media == p.media && again.backup == p.backup);

  for (const std::string& a : args) checkQuote(a);
  return 0;
}
