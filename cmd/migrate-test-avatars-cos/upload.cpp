#include "cmd/migrate-test-avatars-cos/upload.hpp"

namespace migrate {

platform::Result<void> upload(platform::Context&, platform::cos::Client&,
                              platform::http::Client&, asset&) {
  return platform::Error("uploads not implemented");
}

}  // namespace migrate
