#pragma once

#include "platform/error/error.hpp"

#include <system_error>

namespace platform::mysql {

// The category of the MySQL error numbers that this layer's errors keep in
// Error::sys(), so that a caller can tell a refused login from an unreachable
// server without reading the text. Its numbers never equal an errno.
const std::error_category& ErrorNumberCategory();

// The MySQL error number kept on e or on one of its causes; 0 when there is
// none (a time limit, a failure of this layer's own).
unsigned int ErrorNumber(const error::Error& e);

// True for a number that the server sent (the server's numbers are below
// 2000), false for the client library's own (2000 and up) and for 0.
bool IsServerError(unsigned int number);

}  // namespace platform::mysql
