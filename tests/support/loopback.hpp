#pragma once

// TCP sockets on 127.0.0.1 for the test bed's clients, servers and relay.
// Each returns a descriptor that the caller closes, or -1 with errno set and
// nothing left open.

namespace support {

// A stream socket connected to 127.0.0.1:port.
int ConnectLoopback(int port);

// A stream socket listening on 127.0.0.1:port (0: a free port the kernel
// picks), with SO_REUSEADDR so that a port just freed can be taken again.
int ListenLoopback(int port);

// The port that a bound socket listens on, or -1.
int LocalPort(int fd);

}  // namespace support
