/*
 * Feeds argument lists to the option parser and compares the exit status, the error output, the
 * stored values and the leftover arguments. Most tests go through one helper that builds a new
 * option set for each list, so no row sees values from the one before. The expected usage text is
 * written out once and reused, since help prints exactly that text and a complaint prints its own
 * line followed by it. The last two tests define their own options, to cover a user-defined help
 * option and the layout of defaults and one-letter names.
 */
#include "platform/flags/flags.hpp"

#include "platform/io/output.hpp"

#include "tests/fakes/string_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::flags {
namespace {

using fakes::StringOutput;

// The option set of a typical operations command: one boolean and four text
// options, all with empty defaults.
struct commandOptions {
  bool apply = false;
  std::string confirmDatabase, confirmBucket, mediaDir, backupDir;
};

// The set keeps pointers into o, so o has to outlive any parse. The definition order is
// deliberately not alphabetical: confirm-database comes before confirm-bucket, which lets the
// usage comparison prove the sorting.
void define(FlagSet& set, commandOptions& o) {
  set.boolFlag("apply", &o.apply,
               "upload objects and update fixture links; default is read-only");
  set.stringFlag("confirm-database", &o.confirmDatabase,
                 "exact production database name");
  set.stringFlag("confirm-bucket", &o.confirmBucket,
                 "exact configured COS bucket");
  set.stringFlag("media-dir", &o.mediaDir,
                 "absolute directory containing the ten original fixture PNGs");
  set.stringFlag(
      "backup-dir", &o.backupDir,
      "new private backup directory under /www/backup, required with --apply");
}

// Options stand in name order, and no "(default ...)" appears because each target is empty or
// false when it is defined.
const std::string usage =
    "Usage of /usr/local/bin/tool:\n"
    "  -apply\n"
    "    \tupload objects and update fixture links; default is read-only\n"
    "  -backup-dir string\n"
    "    \tnew private backup directory under /www/backup, required with "
    "--apply\n"
    "  -confirm-bucket string\n"
    "    \texact configured COS bucket\n"
    "  -confirm-database string\n"
    "    \texact production database name\n"
    "  -media-dir string\n"
    "    \tabsolute directory containing the ten original fixture PNGs\n";

struct parseOutcome {
  std::optional<int> status;
  std::string err;
  commandOptions opts;
  std::vector<std::string> rest;
};

// The options are defined on p.opts, so p must exist before the set. Error text and leftover
// arguments are copied into p because the set and the output end with this function.
parseOutcome parseArgs(const std::vector<std::string>& args) {
  parseOutcome p;
  FlagSet set("/usr/local/bin/tool");
  define(set, p.opts);
  StringOutput err;
  p.status = set.parse(args, err);
  p.err = err.text();
  p.rest = set.rest();
  return p;
}

// Brackets make empty arguments and spaces visible in a failure message: {"", "--bogus"} prints as
// [][--bogus].
std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

TEST(FlagSet, UsageListsOptionsByName) {
  commandOptions o;
  FlagSet set("/usr/local/bin/tool");
  define(set, o);
  EXPECT_EQ(set.usage(), usage);
}

TEST(FlagSet, HelpPrintsOnlyUsage) {
  // The "=1" on -help is ignored, since help is recognised before a value is looked at. In the row
  // with --bogus, help ends the parse before the unknown name is reached.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"},
                                             {"-help"},
                                             {"--h"},
                                             {"--help"},
                                             {"-help=1"},
                                             {"--apply", "-h", "--bogus"},
                                             {"--media-dir=/m", "--help"}}) {
    parseOutcome p = parseArgs(args);
    EXPECT_EQ(p.status, 0) << join(args);
    EXPECT_EQ(p.err, usage) << join(args);
  }
}

TEST(FlagSet, ComplaintsPrintLineThenUsage) {
  struct row {
    std::vector<std::string> args;
    std::string line;
  };
  // Complaints about a name print it with one hyphen however many were typed, while syntax
  // complaints repeat the argument as it stood. Names are case-sensitive, and "--apply=" counts as
  // an empty value that is refused, not as a missing one.
  const std::vector<row> rows = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--Apply"}, "flag provided but not defined: -Apply"},
      {{"--apply", "--x=y=z"}, "flag provided but not defined: -x"},
      {{"--media-dir"}, "flag needs an argument: -media-dir"},
      {{"--apply", "-confirm-database"},
       "flag needs an argument: -confirm-database"},
      {{"--apply=maybe"},
       "invalid boolean value \"maybe\" for -apply: parse error"},
      {{"--apply="}, "invalid boolean value \"\" for -apply: parse error"},
      {{"-apply=yes"}, "invalid boolean value \"yes\" for -apply: parse error"},
      {{"--apply=a=b"},
       "invalid boolean value \"a=b\" for -apply: parse error"},
      {{"---apply"}, "bad flag syntax: ---apply"},
      {{"-=apply"}, "bad flag syntax: -=apply"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--apply", "---"}, "bad flag syntax: ---"},
      // The first complaint ends the parse.
      {{"--bogus", "---x"}, "flag provided but not defined: -bogus"},
  };
  for (const row& r : rows) {
    parseOutcome p = parseArgs(r.args);
    EXPECT_EQ(p.status, 2) << join(r.args);
    EXPECT_EQ(p.err, r.line + "\n" + usage) << join(r.args);
  }
}

TEST(FlagSet, StopsAtTerminatorLoneHyphenOrOperand) {
  struct row {
    std::vector<std::string> args;
    std::vector<std::string> rest;
    bool apply;
  };
  // Only the first "--" is consumed; a second one is an ordinary leftover. In {"--apply", "false"}
  // the boolean does not take the next word, so apply is true and "false" remains.
  const std::vector<row> rows = {
      {{"--", "--bogus"}, {"--bogus"}, false},
      {{"--apply", "--", "--", "---"}, {"--", "---"}, true},
      {{"-", "--bogus"}, {"-", "--bogus"}, false},
      {{"x", "--apply"}, {"x", "--apply"}, false},
      {{"--apply", "false"}, {"false"}, true},
      {{"", "--bogus"}, {"", "--bogus"}, false},
      {{"--apply"}, {}, true},
  };
  for (const row& r : rows) {
    parseOutcome p = parseArgs(r.args);
    EXPECT_EQ(p.status, std::nullopt) << join(r.args);
    EXPECT_EQ(p.err, "") << join(r.args);
    EXPECT_EQ(p.rest, r.rest) << join(r.args);
    EXPECT_EQ(p.opts.apply, r.apply) << join(r.args);
  }
}

TEST(FlagSet, TextValuesAttachedOrNextAndLastWins) {
  // Each way of giving a value occurs once or more: --media-dir swallows the following --apply,
  // confirm-bucket is first "a" and then "b=c", and "--backup-dir=" is a valid empty value that
  // needs no further argument.
  parseOutcome p = parseArgs({"-confirm-database=im", "--media-dir", "--apply",
                              "--confirm-bucket", "a", "-confirm-bucket=b=c",
                              "--backup-dir=", "--confirm-database", " IM "});
  ASSERT_EQ(p.status, std::nullopt);
  EXPECT_FALSE(p.opts.apply);  // taken as the value of --media-dir
  EXPECT_EQ(p.opts.mediaDir, "--apply");
  EXPECT_EQ(p.opts.confirmBucket, "b=c");
  EXPECT_EQ(p.opts.backupDir, "");
  EXPECT_EQ(p.opts.confirmDatabase, " IM ");  // never trimmed
  EXPECT_TRUE(p.rest.empty());
}

TEST(FlagSet, BooleanWords) {
  for (const char* word : {"1", "t", "T", "true", "TRUE", "True"}) {
    // The option is first set to the opposite value, so the word under test must be what changes
    // it; the loop for false words does the same with a bare --apply.
    parseOutcome p = parseArgs({"--apply=0", std::string("--apply=") + word});
    EXPECT_EQ(p.status, std::nullopt) << word;
    EXPECT_TRUE(p.opts.apply) << word;
  }
  for (const char* word : {"0", "f", "F", "false", "FALSE", "False"}) {
    parseOutcome p = parseArgs({"--apply", std::string("-apply=") + word});
    EXPECT_EQ(p.status, std::nullopt) << word;
    EXPECT_FALSE(p.opts.apply) << word;
  }
  // Near misses: case is not folded beyond the accepted spellings, numbers other than 0 and 1 are
  // refused, and surrounding spaces are not trimmed.
  for (const char* word : {"tRUE", "yes", "on", "2", " true", "true "}) {
    parseOutcome p = parseArgs({std::string("--apply=") + word});
    EXPECT_EQ(p.status, 2) << word;
  }
}

TEST(FlagSet, ComplaintQuotesValueWithGoEscapes) {
  struct row {
    std::string value;
    std::string quoted;
  };
  const std::vector<row> rows = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe4\xb8\xad "
       "\xf0\x9f\x98\x80\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                          // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xc2\x85", R"("\u0085")"},                    // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space
      {"\xe2\x80\xae", R"("\u202e")"},                // right-to-left override
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is printable
  };
  for (const row& r : rows) {
    EXPECT_EQ(Quote(r.value), r.quoted) << r.quoted;
    // None of the values is a boolean word, so each one reaches the complaint and shows that it is
    // quoted the same way there.
    parseOutcome p = parseArgs({"--apply=" + r.value});
    EXPECT_EQ(p.err, "invalid boolean value " + r.quoted +
                         " for -apply: parse error\n" + usage);
  }
}

TEST(FlagSet, DefinedHelpIsAnOrdinaryOption) {
  bool help = false;
  FlagSet set("p");
  set.boolFlag("help", &help, "show help");
  StringOutput err;
  EXPECT_EQ(set.parse({"--help"}, err), std::nullopt);
  EXPECT_TRUE(help);
  EXPECT_EQ(err.text(), "");
  // "h" is not defined here, so it still asks for help. The usage shows no default although help
  // is now true, because the default was recorded when the option was defined.
  EXPECT_EQ(set.parse({"-h"}, err), 0);
  EXPECT_EQ(err.text(), "Usage of p:\n  -help\n    \tshow help\n");
}

TEST(FlagSet, UsageGeneralForms) {
  // Covers what the shared option set lacks: defaults that are shown, a value name in back quotes,
  // a usage text of two lines and one-letter booleans. "  -v" is four characters long and keeps
  // its text on the same line; "  -n dir" is longer and does not. "n" sorts before "name", being
  // its prefix.
  bool v = false, x = true;
  std::string n, name = "a b";
  FlagSet set("p");
  set.boolFlag("x", &x, "x flag");
  set.stringFlag("name", &name, "line one\nline two");
  set.boolFlag("v", &v, "verbose");
  set.stringFlag("n", &n, "`dir` to use");
  EXPECT_EQ(set.usage(),
            "Usage of p:\n"
            "  -n dir\n"
            "    \tdir to use\n"
            "  -name string\n"
            "    \tline one\n"
            "    \tline two (default \"a b\")\n"
            "  -v\tverbose\n"
            "  -x\tx flag (default true)\n");
}

}  // namespace
}  // namespace platform::flags
