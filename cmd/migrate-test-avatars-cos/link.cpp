#include "cmd/migrate-test-avatars-cos/state.hpp"

namespace migrate {

platform::Result<void> linkTransaction(runState&, world&) {
  return platform::Error("link transaction not implemented");
}

}  // namespace migrate
