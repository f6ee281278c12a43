// The agent program: a service of the machine and the server of the agent class.
#include <string>
#include <vector>

#include "Platform/Text.h"
#include "Service/CServiceModule.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(plat::text::FromUtf8(argv[i]));
    return _Module.WinMain(args);
}
