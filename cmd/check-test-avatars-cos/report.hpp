#pragma once

#include "cmd/check-test-avatars-cos/decide.hpp"
#include "cmd/check-test-avatars-cos/state.hpp"

#include "platform/error/error.hpp"
#include "platform/io/output.hpp"

namespace check {

// The closing lines: each run directory with its state, "verdict: ..." with
// what it could not prove, then when blocked one "blocked: TEXT; next: STEP"
// for each reason, each followed by what only follows from it.
void printVerdict(platform::io::Output& err, const facts& s, const decision& d);

// The verdict line alone, without its newline.
std::string verdictLine(const decision& d);

// The report: one JSON document of compact JSON and a newline, its keys in
// ascending order, the states as their fixed words; the write's error.
platform::error::Result<void> writeReport(platform::io::Output& out,
                                          const facts& s, const decision& d);

}  // namespace check
