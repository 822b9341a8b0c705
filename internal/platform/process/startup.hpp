#pragma once

#include "platform/error/error.hpp"
#include "platform/process/signals.hpp"

#include <memory>

namespace platform::process {

// What a command does to its process before anything else, so that nothing
// later can undo it:
// - Secure(): a closed standard output must not become the database socket,
//   a core file or a same-user trace must not read the secrets, and libcurl
//   must not find a TLS key log to write;
// - SIGPIPE ignored: a closed standard output ends the run with the write's
//   error line instead of killing the process halfway;
// - SIGXFSZ ignored: a file-size limit (ulimit -f) makes the write fail with
//   its error ("file too large") instead of killing the process halfway;
// - the signal watcher started while no other thread exists, so that every
//   later thread leaves the interrupts to it.
// Call it first in main. Failure: the fixed line to print, "cannot secure the
// process before the run" or "cannot watch for interrupts before the run".
error::Result<std::unique_ptr<SignalWatcher>> PrepareForRun();

}  // namespace platform::process
