#pragma once

#include "platform/io/output.hpp"
#include "platform/process/signals.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// The lines for a person, written as each finding is made. Once an
// interrupt has cancelled the run, nothing more is written: what fails after
// it says nothing about production.
class findings {
 public:
  findings(platform::io::Output& err, platform::process::SignalWatcher* signals)
      : err_(err), signals_(signals) {}
  void note(const std::string& line);

 private:
  platform::io::Output& err_;
  platform::process::SignalWatcher* signals_;
};

// Profile ids as the lines list them: ascending, separated by ", ".
std::string idList(const std::vector<int64_t>& ids);

}  // namespace check
