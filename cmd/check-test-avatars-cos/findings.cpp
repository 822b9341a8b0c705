#include "cmd/check-test-avatars-cos/findings.hpp"

namespace check {

void findings::note(const std::string& line) {
  if (signals_ != nullptr && signals_->interruptedBy() != 0) return;
  // A terminal that went away must not stop the check; the report on
  // standard output still tells.
  (void)err_.write(line + "\n");
}

std::string idList(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) {
    if (!out.empty()) out += ", ";
    out += std::to_string(id);
  }
  return out;
}

}  // namespace check
