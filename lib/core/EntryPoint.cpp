#include "lib/core/EntryPoint.h"

#include <cstdlib>
#include <exception>
#include <iostream>

#include "lib/core/Messages.h"
#include "lib/core/TemporaryFiles.h"

namespace Quor
{
    int RunGuarded(int (*program)(int, char**), int argc, char** argv)
    {
        // A program stopped by SIGINT, SIGTERM or SIGHUP while it writes an output removes the
        // output's temporary file before it ends.
        const TemporaryFileCleanup cleanup;
        try
        {
            return program(argc, argv);
        }
        catch (const Exception& e)
        {
            std::cout.flush();
            ClearProgressLine();
            std::cerr << e.what() << std::endl;
        }
        catch (const std::bad_alloc&)
        {
            std::cout.flush();
            ClearProgressLine();
            std::cerr << "[ERROR] Out of memory" << std::endl;
        }
        catch (const std::exception& e)
        {
            std::cout.flush();
            ClearProgressLine();
            std::cerr << "[ERROR] " << e.what() << std::endl;
        }
        return EXIT_FAILURE;
    }
} // namespace Quor
