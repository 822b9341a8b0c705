#pragma once

#include "platform/io/output.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::flags {

// s in double quotes with Go's escapes (\n, \t, \", \\, \xNN for other
// control bytes and invalid UTF-8, \uNNNN for hidden code points), so that a
// complaint shows exactly what was typed.
std::string Quote(std::string_view s);

// A set of command-line options with the syntax operators know from Go tools:
// "-name" or "--name"; "-name=value" or "-name value" for text options; a
// boolean takes no separate argument but may carry "=word"; parsing stops at
// "--" (consumed), a lone "-" or the first non-option; the last value wins;
// -h, -help, --h and --help ask for the usage text.
class FlagSet {
 public:
  explicit FlagSet(std::string programName);

  // Defines an option; the target keeps its current value as the default,
  // which the usage text shows when it is not empty or false. Each name is
  // defined once, without leading hyphens or "=".
  void boolFlag(const std::string& name, bool* target,
                const std::string& usage);
  void stringFlag(const std::string& name, std::string* target,
                  const std::string& usage);

  // Parses args (the arguments after the program name). Returns nothing when
  // the run should go on; otherwise the exit status after the usage text (and
  // for a complaint, the complaint line first) was written to err: 0 for a
  // help request, 2 for a complaint.
  std::optional<int> parse(const std::vector<std::string>& args,
                           io::Output& err);

  // "Usage of PROG:\n" and one pair of lines per option, by name.
  std::string usage() const;

  // The arguments left after parsing stopped.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct flag {
    std::string name;
    bool isBool = false;
    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
    std::string usage;
    std::string defaultValue;  // as the usage text shows it; "" when zero
  };
  const flag* find(std::string_view name) const;

  std::string program_;
  std::vector<flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace platform::flags
