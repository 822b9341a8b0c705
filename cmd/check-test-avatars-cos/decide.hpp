#pragma once

#include "cmd/check-test-avatars-cos/state.hpp"
#include "cmd/check-test-avatars-cos/states.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// One reason the check blocks: what was found, the next step (ending with the
// runbook's section), and what was left unchecked or only follows from it,
// which is therefore no reason of its own.
struct reason {
  std::string text;
  std::string next;
  std::vector<std::string> follows;
};

struct decision {
  Verdict verdict = Verdict::blocked;
  int64_t toCreate = 0;
  int64_t toSwitch = 0;
  // What a clean verdict could not prove without writing, said in its line.
  std::vector<std::string> caveats;
  std::vector<reason> reasons;
  std::vector<ObjectState> objects;  // one for each of the facts' objects
  std::vector<Run> runs;             // one for each of the facts' runs
  std::string changeDir;             // the run whose change the links hold
  std::string undoDir;               // the run whose undo the links hold
};

// What the apply will make of an object, from its two answers.
ObjectState objectState(const objectFacts& o);

// The verdict drawn from everything found, and why. Pure: the same facts
// give the same decision.
decision decide(const facts& s);

}  // namespace check
