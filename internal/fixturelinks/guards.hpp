#pragma once

#include "platform/env/env.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <string_view>

namespace fixturelinks {

// IM_ENV must be exactly "production", and IM_DB_DSN must name the one
// confirmed database over TCP at the one confirmed address. Returns the
// parsed DSN, or "this scoped tool requires IM_ENV=production" or "database
// target confirmation failed"; neither the DSN's text nor which test failed is
// ever reported.
platform::Result<platform::mysql::Dsn> ConfirmTarget(
    const platform::Environment& env, const std::string& confirmDatabase);

// True when p names a directory right below /www/backup whose name begins
// with the scoped prefix. p is judged as typed: its parent after lexical
// cleaning, and its own last element without any cleaning.
bool BackupDirAllowed(std::string_view p);

}  // namespace fixturelinks
