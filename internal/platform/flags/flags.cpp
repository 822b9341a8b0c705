#include "platform/flags/flags.hpp"

namespace platform::flags {

FlagSet::FlagSet(std::string programName) : program_(std::move(programName)) {}

void FlagSet::boolFlag(const std::string& name, bool* target,
                       const std::string& usage) {
  flags_.push_back({name, true, target, nullptr, usage});
}

void FlagSet::stringFlag(const std::string& name, std::string* target,
                         const std::string& usage) {
  flags_.push_back({name, false, nullptr, target, usage});
}

std::optional<int> FlagSet::parse(const std::vector<std::string>&, Output&) {
  return std::nullopt;
}

std::string FlagSet::usage() const { return "Usage of " + program_ + ":\n"; }

}  // namespace platform::flags
