#include "cmd/restore-test-avatars-links/run.hpp"

#include "fixturelinks/run_frame.hpp"

int main(int argc, char** argv) {
  return fixturelinks::Main(
      argc, argv,
      [](const std::vector<std::string>& args, const fixturelinks::Process& p) {
        restore::world w{p.env, p.clock, p.db, p.root, p.out, p.err};
        w.signals = p.signals;
        return restore::run(args, w);
      });
}
