#include "HostCommandLine.h"

int main(int argc, char** argv) {
    return zevahost::HostCommandLine::Run(argc, argv);
}
