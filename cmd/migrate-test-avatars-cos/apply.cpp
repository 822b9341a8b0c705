#include "cmd/migrate-test-avatars-cos/state.hpp"

namespace migrate {

platform::Result<void> applyPhase(runState&, world&) {
  return platform::Error("apply not implemented");
}

}  // namespace migrate
