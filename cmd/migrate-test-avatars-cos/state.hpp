#pragma once

#include "cmd/migrate-test-avatars-cos/plan.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/storage_config.hpp"

#include "platform/clock/clock.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <vector>

namespace migrate {

struct options {
  bool apply = false;
  std::string confirmDatabase;
  std::string confirmBucket;
  std::string mediaDir;
  std::string backupDir;
};

// The upload loop's progress: the file of the asset being uploaded, and the
// key of an object sent but not yet shown public. It outlives the stages, as
// it is what an interrupt leaves half done.
struct uploadProgress {
  std::string uploadingFile;
  std::string mayBePrivate;
};

// What run carries from stage to stage. Each value is made once by its stage
// and only read afterwards; the assets' upload flags and the upload loop's
// progress are the exceptions.
struct runState {
  options opts;
  platform::mysql::Database& db;
  platform::clock::Context& ctx;
  uploadProgress& progress;
  fixturelinks::StorageTarget storage = {};
  std::vector<fixturelinks::Asset> assets = {};
  std::vector<replacement> plan = {};
};

}  // namespace migrate
