#pragma once

struct st_mysql;

namespace platform::mysql {

// Registers the client side of MySQL 8's default login, caching_sha2_password,
// with the statically linked Connector/C, whose library has only the native
// password login built in; Debian ships the connector's own as a plugin of
// libmariadb3, which the package does not depend on. Both paths are taken:
// the fast one (a SHA-256 scramble against the server's cache) and the full
// one (the password over TLS or a local socket, otherwise encrypted with the
// RSA key the server sends on request). Idempotent; safe from any thread.
// Returns false when the connector refused it (the error is left on m).
bool RegisterCachingSha2(st_mysql* m);

}  // namespace platform::mysql
