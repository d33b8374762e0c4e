// What both programs do around their work: the worker-thread count, and the last word on
// anything thrown out of the run.
#pragma once

namespace Quor
{
    // Sets the OpenMP thread count for every later parallel loop; a count below 1 is an error.
    void SetWorkerThreads(int threads);

    // Runs `program` and turns an escaping exception into a message on standard error and
    // exit status 1: a Quor::Exception prints its own text, any other its what() after "[ERROR] ".
    int RunGuarded(int (*program)(int, char**), int argc, char** argv);
} // namespace Quor
