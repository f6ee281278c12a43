/*
 * Maps HRESULTs to message text and throws them as ZevaComError; the same table text fills both
 * what() and ErrorMessage().
 */
#include "ZevaComError.h"

#include <cstdio>

namespace {

std::string MessageOf(HRESULT hr) {
    switch (hr) {
    case RPC_E_DISCONNECTED:
        return "The object invoked has disconnected from its clients.";
    case RPC_E_SERVERFAULT:
        return "The server threw an exception.";
    case CO_E_SERVER_EXEC_FAILURE:
        return "Server execution failed";
    case REGDB_E_CLASSNOTREG:
        return "Class not registered";
    case E_ACCESSDENIED:
        return "Access is denied.";
    case E_OUTOFMEMORY:
        return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
        return "The parameter is incorrect.";
    case E_POINTER:
        return "Invalid pointer";
    case E_NOINTERFACE:
        return "No such interface supported";
    case E_UNEXPECTED:
        return "Catastrophic failure";
    default: {
        char text[32];
        // Codes outside the table are printed in hex, e.g. 0x80004005 gives "Unknown error
        // 0x80004005", 24 characters, which fits the 32-byte buffer.
        std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(hr));
        return text;
    }
    }
}

} // namespace

ZevaComError::ZevaComError(HRESULT hr) : std::runtime_error(MessageOf(hr)), m_hr(hr), m_message(MessageOf(hr)) {}

// Success codes such as S_FALSE come back unchanged, so callers can still tell them apart from
// S_OK.
HRESULT ZevaComError::Check(HRESULT hr) {
    if (FAILED(hr))
        throw ZevaComError(hr);
    return hr;
}
