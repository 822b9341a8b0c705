#pragma once

// TCP sockets on 127.0.0.1 for the test bed's clients, servers and relay,
// and for the MySQL 8 front. Each that opens one returns a descriptor that
// the caller closes, or -1 with errno set and nothing left open.

#include <cstddef>

namespace support {

// A stream socket connected to 127.0.0.1:port.
int ConnectLoopback(int port);

// A stream socket listening on 127.0.0.1:port (0: a free port the kernel
// picks), with SO_REUSEADDR so that a port just freed can be taken again.
int ListenLoopback(int port);

// The port that a bound socket listens on, or -1.
int LocalPort(int fd);

// Sends all size bytes of data on the connected socket fd, going on after a
// signal; false once the peer is gone or the socket fails. A peer that has
// gone raises no SIGPIPE.
bool SendAll(int fd, const char* data, size_t size);

}  // namespace support
