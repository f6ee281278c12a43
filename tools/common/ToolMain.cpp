#include "ToolMain.h"

#include <exception>
#include <iostream>
#include <new>

#include "ToolArgumentText.h"

int ToolMain::Run(const std::string& tool, const ToolExitStatus& status, int argc, char** argv,
                  const std::function<int()>& body) {
    try {
        if (const std::optional<int> bad = ToolArgumentText::FirstNonUtf8(argc, argv)) {
            std::cerr << tool << ": argument " << *bad << " is not valid UTF-8: \""
                      << ToolArgumentText::Shown(argv[*bad]) << "\"\n";
            return status.usage;
        }
        return body();
    } catch (const std::bad_alloc&) {
        std::cerr << tool << ": out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << e.what() << "\n";
    } catch (...) {
        std::cerr << tool << ": an unexpected error ended the command\n";
    }
    return status.failure;
}
