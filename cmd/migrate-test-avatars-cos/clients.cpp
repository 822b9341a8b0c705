#include "cmd/migrate-test-avatars-cos/apply.hpp"

namespace migrate {

platform::Result<void> uploadAll(runState&, world&) {
  return platform::Error("uploads not implemented");
}

}  // namespace migrate
