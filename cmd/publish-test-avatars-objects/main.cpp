#include "cmd/publish-test-avatars-objects/run.hpp"

#include "fixturelinks/http_main.hpp"

int main(int argc, char** argv) {
  return fixturelinks::MainWithHttp(argc, argv, publish::run);
}
