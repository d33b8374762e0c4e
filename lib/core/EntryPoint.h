// What every program does around its work: the last word on anything thrown out of the run.
// The worker-thread count is set with SetWorkerThreads (WorkerThreads.h).
#pragma once

#include "lib/core/WorkerThreads.h"

namespace Quor
{
    // Runs `program` and turns an escaping exception into a message on standard error and exit
    // status 1: a Quor::Exception prints its own text, an allocation failure "[ERROR] Out of
    // memory", any other exception its what() after "[ERROR] ". Standard output is flushed first.
    int RunGuarded(int (*program)(int, char**), int argc, char** argv);
} // namespace Quor
