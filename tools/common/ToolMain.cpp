/*
 * Runs a tool's body inside a frame that first refuses any argument that is not UTF-8, returning
 * the usage status. It then turns any exception escaping the body into one prefixed line on
 * standard error and the failure status. bad_alloc is caught before std::exception, so it gets its
 * own message rather than what().
 */
#include "ToolMain.h"

#include <exception>
#include <iostream>
#include <new>

#include "ToolArgumentText.h"

int ToolMain::Run(const std::string& messagePrefix, const ToolExitStatus& status, int argc, char** argv,
                  const std::function<int()>& body) {
    try {
        if (const std::optional<int> bad = ToolArgumentText::FirstNonUtf8(argc, argv)) {
            std::cerr << messagePrefix << "argument " << *bad << " is not valid UTF-8: \""
                      << ToolArgumentText::Shown(argv[*bad]) << "\"\n";
            return status.usage;
        }
        return body();
    } catch (const std::bad_alloc&) {
        std::cerr << messagePrefix << "out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << messagePrefix << e.what() << "\n";
    } catch (...) {
        std::cerr << messagePrefix << "an unexpected error ended the command\n";
    }
    return status.failure;
}
