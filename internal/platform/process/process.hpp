#pragma once

#include "platform/error/error.hpp"

#include <string_view>

namespace platform::process {

// Each of descriptors 0, 1 and 2 that is closed is opened on /dev/null, read
// only, so that no file or socket opened later can take a standard number and
// receive what is printed. Writes to such a descriptor still fail (with "bad
// file descriptor"), as they did while it was closed, so a report that cannot
// be printed is still an error. Call it before anything opens a descriptor.
// Failure: "open /dev/null: reason".
error::Result<void> OccupyStandardDescriptors();

// Makes the process non-dumpable and sets both core-size limits to 0: no core
// file, and no other process of the same user may trace it or read its
// memory or environment through /proc. Failure names the call ("prctl",
// "setrlimit") with the system's reason.
error::Result<void> ForbidCoreDumps();

// Environment variables that make a library the command links write secrets
// or traffic to a file of the caller's choosing: libcurl's TLS key log
// (SSLKEYLOGFILE, readable TLS for anyone holding a capture) and its QUIC
// trace directory (QLOGDIR). MariaDB Connector/C has none: it reads
// MYSQL_PWD, MYSQL_HOST, MYSQL_TCP_PORT, MYSQL_UNIX_PORT, MARIADB_UNIX_PORT,
// MYSQL_HOME, MARIADB_HOME, MARIADB_PLUGIN_DIR and LIBMYSQL_PLUGINS only as
// defaults, and its trace (MYSQL_DEBUG) exists only in debug builds.
inline constexpr std::string_view LeakingVariables[] = {"SSLKEYLOGFILE",
                                                        "QLOGDIR"};

// Removes LeakingVariables from the process environment; call it before any
// library starts (curl_global_init reads them). Failure: "unsetenv NAME:
// reason".
error::Result<void> ScrubLibraryEnvironment();

// The three above in that order: the first thing main does.
error::Result<void> Secure();

}  // namespace platform::process
