// The entry point: banner, command line, data file, the state, and the main
// loop that writes one result line per call of the driver. Fatal ends are
// caught here and become the report on standard error and the exit status.
#pragma once

#include "app/settings.h"
#include "base/messages.h"
#include "state/platform.h"

namespace zorv {

// One whole run over the given surroundings; returns the exit status
// (0, 255 after a report, 3 after a floating-point trap).
// `zorv --help` and `zorv --version`, exactly, print to standard output and
// return 0; the leading options (settings.h) are skipped, and every other
// argument beginning with '-' names a data file.
int run_zorv(int argc, const char* const* argv, const Platform& platform,
             const RunSettings& settings = {});

// A run of the real process: standard streams, controlling terminal, clock,
// and the settings of its environment and options, settled against where
// standard error goes.
int run_process(int argc, const char* const* argv);

}  // namespace zorv
