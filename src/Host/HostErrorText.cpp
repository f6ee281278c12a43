/*
 * Turns a platform error number into a short English phrase followed by the number in parentheses,
 * for the command line's messages. One switch picks the phrase. Any number it does not list skips
 * the phrase and gets only a plain "error N" form.
 */
#include "HostErrorText.h"

#include "Platform/Services.h"
#include "Platform/Sessions.h"

namespace zevahost {

std::string ErrorText(DWORD error) {
    using namespace plat::svc;
    // Stays null only on the default path, which returns before the final concatenation, so that
    // concatenation always has a phrase to use.
    const char* text = nullptr;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        text = "the program or file does not exist";
        break;
    case ERROR_ACCESS_DENIED:
        text = "access denied";
        break;
    case ERROR_INVALID_PARAMETER:
        text = "invalid parameter";
        break;
    case ERROR_INVALID_NAME:
        text = "invalid name";
        break;
    case ERROR_NOT_SUPPORTED:
        text = "not supported";
        break;
    case ERROR_TIMEOUT:
        text = "timed out";
        break;
    case ERROR_INVALID_SERVICE_CONTROL:
        text = "the service does not accept this control";
        break;
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        text = "the service did not respond in time";
        break;
    case ERROR_SERVICE_NO_THREAD:
        text = "the service ended without reporting";
        break;
    case ERROR_SERVICE_ALREADY_RUNNING:
        text = "the service is already running";
        break;
    case ERROR_SERVICE_DISABLED:
        text = "the service is disabled";
        break;
    case ERROR_CIRCULAR_DEPENDENCY:
        text = "circular service dependency";
        break;
    case ERROR_SERVICE_DOES_NOT_EXIST:
        text = "the service does not exist";
        break;
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        text = "the service cannot accept controls now";
        break;
    case ERROR_SERVICE_NOT_ACTIVE:
        text = "the service is not running";
        break;
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        text = "the program is not running as a service";
        break;
    case ERROR_PROCESS_ABORTED:
        text = "the service process ended unexpectedly";
        break;
    case ERROR_SERVICE_DEPENDENCY_FAIL:
        text = "a dependency of the service failed to start";
        break;
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        text = "the service is marked for deletion";
        break;
    case ERROR_SERVICE_EXISTS:
        text = "the service already exists";
        break;
    case ERROR_SERVICE_DEPENDENCY_DELETED:
        text = "a dependency of the service does not exist";
        break;
    case ERROR_SHUTDOWN_IN_PROGRESS:
        text = "the machine is shutting down";
        break;
    // Both RPC binding failures get the same phrase, so the caller cannot tell them apart by the
    // text, only by the number in parentheses.
    case RPC_S_INVALID_BINDING:
    case RPC_S_SERVER_UNAVAILABLE:
        text = "the machine is not running";
        break;
    // This session error comes from the plat::wts namespace rather than from plat::svc, which the
    // using-directive above pulls in.
    case plat::wts::ERROR_CTX_WINSTATION_NOT_FOUND:
        text = "no such session";
        break;
    default:
        // Unlisted numbers get no phrase and no parentheses: 1234 becomes "error 1234", while a
        // listed number becomes "phrase (number)".
        return "error " + std::to_string(error);
    }
    return std::string(text) + " (" + std::to_string(error) + ")";
}

} // namespace zevahost
