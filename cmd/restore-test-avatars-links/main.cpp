/*
 * Hands the command line and restore::run to the shared fixturelinks::Main.
 */
#include "cmd/restore-test-avatars-links/run.hpp"

#include "fixturelinks/run_frame.hpp"

int main(int argc, char** argv) {
  return fixturelinks::Main(argc, argv, restore::run);
}
