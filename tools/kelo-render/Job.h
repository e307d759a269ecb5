#pragma once

#include "Options.h"

namespace kelo::render
{
    // Runs a parsed command line (render or list) and returns the process exit code.
    // Every problem with the input is reported on standard error before anything is
    // rendered; the summary or the listing goes to standard output.
    int runJob (Action action, const Options& options);
}
