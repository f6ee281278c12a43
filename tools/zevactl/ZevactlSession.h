// zevactl's connection to the agent as one product: the machine's ClientKey,
// the activation of the agent's class, the challenge handshake, the event sink
// and, at the end, the product's leave.
#pragma once

#include <memory>
#include <string>

#include "Interface/IZevaAgentCom.h"
#include "Interface/ZevaComClient.h"
#include "Platform/Types.h"
#include "ZevactlEventQueue.h"

// Exit codes of zevactl.
constexpr int ZEVACTL_EXIT_OK = 0;          // S_OK
constexpr int ZEVACTL_EXIT_REFUSED = 1;     // S_FALSE, or another refusal
constexpr int ZEVACTL_EXIT_UNREACHABLE = 2; // the agent cannot be reached, or bad arguments

class ZevactlSession {
public:
    explicit ZevactlSession(std::u16string productId);
    // Leaves the agent when the handshake was done.
    ~ZevactlSession();
    ZevactlSession(const ZevactlSession&) = delete;
    ZevactlSession& operator=(const ZevactlSession&) = delete;

    // Connects and performs the handshake as the product; with withEvents the
    // event queue is advised first, so no event after the handshake is missed.
    // An exit code; error says what went wrong.
    int Open(bool withEvents, std::string& error);
    // Ends the registration (ZEVAInterfaceUnInitialize) and the connection.
    void Close();

    IZevaAgentCom& Agent() { return *m_agent; }
    ZevactlEventQueue& Events() { return *m_events; }
    bool IsConnected() const { return m_client && m_client->IsConnected(); }
    const std::u16string& ProductId() const { return m_productId; }

private:
    // The machine's ClientKey, opened with the agent's built-in key.
    static bool ReadClientKey(BYTE key[32], std::string& error);
    int Handshake(std::string& error);

    std::u16string m_productId;
    std::shared_ptr<IZevaAgentCom> m_agent;
    std::shared_ptr<ZevaComClient> m_client;
    std::shared_ptr<ZevactlEventQueue> m_events;
    DWORD m_cookie = 0;
    bool m_initialized = false;
};

// "S_OK", "S_FALSE", "E_NOTIMPL", ... or the code in hexadecimal.
std::string HresultText(HRESULT hr);
// The exit code of a method's result: a broken connection is an agent that
// cannot be reached, any other result than S_OK a refusal.
int ExitCodeFor(HRESULT hr);
