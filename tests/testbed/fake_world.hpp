#pragma once

#include "platform/fs/fs.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/files.hpp"
#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/map_environment.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/fakes/string_output.hpp"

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
};

}  // namespace support
