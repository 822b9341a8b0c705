#pragma once

#include "cmd/check-test-avatars-cos/findings.hpp"

#include "platform/error/error.hpp"
#include "platform/io/output.hpp"

#include <cstdint>
#include <string>

namespace check {

// The verdict drawn from what was found, and the counts of a ready state.
struct verdict {
  std::string name;  // "ready", "migrated", "restored", "blocked"
  int64_t toCreate = 0;
  int64_t toSwitch = 0;
};

// Draws the verdict. A state that fits none of the three consistent ones
// adds its own blocking line to f first.
verdict decide(const facts& s, findings& f);

// The verdict's lines on f's output: "verdict: ...", then when blocked one
// "blocked: LINE" for each reason.
void printVerdict(platform::io::Output& err, const verdict& v,
                  const findings& f);

// The report: one JSON document of compact JSON and a newline, its keys in
// ascending order; the write's error.
platform::error::Result<void> writeReport(platform::io::Output& out,
                                          const facts& s, const verdict& v,
                                          const findings& f);

}  // namespace check
