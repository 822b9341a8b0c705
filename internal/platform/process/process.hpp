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
// trace directory (QLOGDIR). MariaDB Connector/C's trace (MYSQL_DEBUG)
// exists only in debug builds.
inline constexpr std::string_view LeakingVariables[] = {"SSLKEYLOGFILE",
                                                        "QLOGDIR"};

// Environment variables that make MariaDB Connector/C load code: the
// libraries named in LIBMYSQL_PLUGINS are loaded as the library starts,
// from MARIADB_PLUGIN_DIR when it is set, before any connection's options
// could say otherwise; a plugin so loaded runs inside the process and can
// answer a login with the password. LIBMYSQL_PLUGIN_DIR is MySQL's own
// client's name for the directory, removed as well so that no linked
// library can follow it.
inline constexpr std::string_view PluginVariables[] = {
    "LIBMYSQL_PLUGINS", "MARIADB_PLUGIN_DIR", "LIBMYSQL_PLUGIN_DIR"};

// Removes LeakingVariables and PluginVariables from the process environment;
// call it before any library starts (curl_global_init and
// mysql_library_init read them). Failure: "unsetenv NAME: reason".
error::Result<void> ScrubLibraryEnvironment();

// The three above in that order: the first thing main does.
error::Result<void> Secure();

}  // namespace platform::process
