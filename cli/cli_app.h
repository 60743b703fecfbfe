#pragma once

#include "cli/cli_options.h"

#include <qcorotask.h>

namespace Cli {

// Opens the data folder and the store, loads the networks, runs the command and gives the
// exit code. Everything on the calling thread's event loop.
QCoro::Task<int> run(Options options);

} // namespace Cli
