// A failed call into the agent, thrown by the provider's agent client where a
// call answers a failing HRESULT and caught by the wrapper that made the call.
#pragma once

#include <stdexcept>
#include <string>

#include "Platform/Types.h"

class ZevaComError : public std::runtime_error {
public:
    explicit ZevaComError(HRESULT hr);

    HRESULT Error() const { return m_hr; }
    // The system's text for the code.
    const std::string& ErrorMessage() const { return m_message; }

    // Throws for a failing HRESULT; returns any other result.
    static HRESULT Check(HRESULT hr);

private:
    HRESULT m_hr;
    std::string m_message;
};
