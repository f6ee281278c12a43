// zreg: query, add, delete, export and import registry keys and values of the
// machine named by $ZEVA_ROOT. See ZregCommandLine.h for the command line.
#include <iostream>
#include <string>
#include <vector>

#include "ToolMain.h"
#include "ZregCommandLine.h"
#include "ZregRunner.h"

int main(int argc, char** argv) {
    return ToolMain::Run("ERROR: ", {1, 1}, argc, argv, [&] {
        std::vector<std::string> args(argv + 1, argv + argc);
        ZregCommand command;
        std::string error;
        if (!ParseZregCommandLine(args, command, error)) {
            std::cerr << "ERROR: Invalid syntax: " << error << ".\n\n" << kZregUsage;
            return 1;
        }
        ZregRunner runner(std::cin, std::cout, std::cerr);
        return runner.Run(command);
    });
}
