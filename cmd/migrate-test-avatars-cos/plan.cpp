#include "cmd/migrate-test-avatars-cos/plan.hpp"

namespace migrate {

platform::Result<std::vector<replacement>> planRows(platform::Context&,
                                                    platform::mysql::Querier&,
                                                    const std::vector<asset>&) {
  return platform::Error("planning not implemented");
}

}  // namespace migrate
