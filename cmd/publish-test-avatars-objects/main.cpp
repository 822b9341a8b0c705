/*
 * Runs publish::run through a shared entry point that supplies its world and HTTP transport; the
 * result becomes the exit status.
 */
#include "cmd/publish-test-avatars-objects/run.hpp"

#include "fixturelinks/http_main.hpp"

int main(int argc, char** argv) {
  return fixturelinks::MainWithHttp(
      argc, argv,
      [](const std::vector<std::string>& args, fixturelinks::World& w,
         platform::http::Transport& http) {
        return publish::run(args, w, http);
      });
}
