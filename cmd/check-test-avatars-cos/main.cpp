/*
 * Passes the arguments and check::run to MainWithHttp and returns its status.
 */
#include "cmd/check-test-avatars-cos/run.hpp"

#include "fixturelinks/http_main.hpp"

int main(int argc, char** argv) {
  return fixturelinks::MainWithHttp(argc, argv, check::run);
}
