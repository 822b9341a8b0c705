#pragma once

#include "fixturelinks/constants.hpp"

#include "platform/fs/fs.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/files.hpp"
#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/map_environment.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/fakes/string_output.hpp"

#include <string>

namespace support {

// The fakes that an in-process run() is handed in place of the outside
// world: the environment of a production run against the database "im", a
// clock that stands still, the scripted database behind its connector, a
// transport that records every request, a temporary directory as the
// file-system root, and both outputs. It knows no command: each command's
// suite builds its own world from these parts in one line (the restore's
// takes no transport).
struct FakeWorld {
  fakes::TempDir tmp;
  fakes::MapEnvironment env{{{"IM_ENV", "production"},
                             {"IM_DB_DSN", "app:pw@tcp(127.0.0.1:3307)/im"}}};
  fakes::ManualClock clock;
  fakes::ScriptedDatabase db;
  fakes::ScriptedConnector connector{db};
  fakes::FakeTransport http;
  platform::fs::Root root{tmp.path()};
  fakes::StringOutput out, err;

  // The object store's settings as the scripted database answers them: a
  // Tencent COS bucket at endpoint, its keys stored as secrets.
  void answerSettings(const std::string& bucket, const std::string& endpoint,
                      const std::string& objectPrefix,
                      const std::string& publicBase) {
    db.on("FROM system_configs",
          fakes::Answer::Rows({
              {fixturelinks::KeyProvider, "tencent_cos", "string"},
              {fixturelinks::KeyBucket, bucket, "string"},
              {fixturelinks::KeyEndpoint, endpoint, "string"},
              {fixturelinks::KeySecretId, "AKIDid", "secret"},
              {fixturelinks::KeySecretKey, "secret-key", "secret"},
              {fixturelinks::KeyObjectPrefix, objectPrefix, "string"},
              {fixturelinks::KeyPublicBaseUrl, publicBase, "string"},
          }));
  }
};

}  // namespace support
