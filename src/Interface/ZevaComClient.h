// The client side (proxy) of the agent interface: IZevaAgentCom over a local
// socket. Any thread may call; each call waits for its reply, which the reader
// thread routes to it by call id. Events go to a separate event thread, so a
// sink may call the agent from inside ZEVAEvent. Once the connection breaks,
// every pending and later call fails with RPC_E_DISCONNECTED.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Interface/ZevaAgentComForwarder.h"
#include "Interface/ZevaClientEventDispatcher.h"
#include "Interface/ZevaWireFrame.h"
#include "Platform/LocalSocket.h"

class ZevaComClient final : public ZevaAgentComForwarder {
public:
    // Events that may wait for the sinks; a client whose sinks fall this far
    // behind gives the connection up.
    static constexpr std::size_t kMaxQueuedEvents = 65536;

    // Activation: connects to the local server of the class. S_OK;
    // E_NOINTERFACE for an interface other than IZevaAgentCom; otherwise the
    // activation's result (REGDB_E_CLASSNOTREG, CO_E_SERVER_EXEC_FAILURE, ...).
    static HRESULT CreateInstance(const CLSID& clsid, DWORD clsContext, const IID& iid,
                                  std::shared_ptr<IZevaAgentCom>& object);
    // A proxy over a connected socket.
    static std::shared_ptr<ZevaComClient> Attach(plat::LocalSocket socket);

    ~ZevaComClient() override;

    // The first sink asks the server for events, the removal of the last one
    // stops them.
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    bool IsConnected() const;
    // Breaks the connection on purpose.
    void Disconnect();

protected:
    HRESULT Forward(const ZevaMethodSpec& method, ZevaArgs& args, bool& answered) override;

private:
    struct PendingCall;

    explicit ZevaComClient(plat::LocalSocket socket);
    // Sends a request frame whose call is pending and waits for its reply.
    HRESULT Exchange(const std::string& frame, PendingCall& call);
    // Advise or unadvise.
    HRESULT Control(ZevaFrameKind kind);
    std::uint32_t NextCallId();
    void ReadLoop();
    // False when the reply was not acceptable.
    bool RouteReply(const ZevaFrameHeader& header, const std::string& payload);
    // Marks the connection broken and fails every pending call.
    void Break();

    plat::LocalSocket m_socket;
    std::mutex m_sendMutex; // one frame at a time on the socket
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, PendingCall*> m_pending;
    std::uint32_t m_lastCallId = 0;
    bool m_broken = false;
    std::mutex m_adviseMutex; // advise and unadvise one at a time
    ZevaClientEventDispatcher m_events;
    std::thread m_reader;
};
