#include "HostCommandLine.h"
#include "ToolMain.h"

int main(int argc, char** argv) {
    // Bad usage exits with 2, a failure with 1.
    return ToolMain::Run("zevahost: ", {2, 1}, argc, argv,
                         [&] { return zevahost::HostCommandLine::Run(argc, argv); });
}
