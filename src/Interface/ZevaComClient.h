// The client side (proxy) of the agent interface: IZevaAgentCom over a local
// socket. Any thread may call; each call waits for its reply, found by call id.
// Events go to a separate event thread, so a sink may call the agent from
// inside ZEVAEvent. Once the connection breaks, every pending and later call
// fails with RPC_E_DISCONNECTED.
//
// One thread at a time reads the socket and routes what arrives: replies to
// their calls, events to the event thread. While sinks are advised that is the
// proxy's reader thread, which waits for events between calls; otherwise a
// waiting caller reads for itself and for the others, which spares every call
// a hand-over between threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Interface/ZevaAgentComForwarder.h"
#include "Interface/ZevaClientEventDispatcher.h"
#include "Interface/ZevaFrameReceiver.h"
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
    // callTimeoutMs: as for SetCallTimeout.
    static HRESULT CreateInstance(const CLSID& clsid, DWORD clsContext, const IID& iid,
                                  std::shared_ptr<IZevaAgentCom>& object, DWORD callTimeoutMs = INFINITE);
    // A proxy over a connected socket.
    static std::shared_ptr<ZevaComClient> Attach(plat::LocalSocket socket);

    ~ZevaComClient() override;

    // The first sink asks the server for events, the removal of the last one
    // stops them.
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    // False once the connection is known to be broken.
    bool IsConnected() const;

    // The longest a call waits for its reply (scaled by the process's time
    // scale, though not below 5 s or the time-out itself if smaller; INFINITE,
    // the default, waits as long as the connection lasts). A
    // reply that is overdue gives the connection up: that call and every other
    // pending or later one fail with RPC_E_DISCONNECTED, as when the server is
    // gone.
    void SetCallTimeout(DWORD timeoutMs);

protected:
    HRESULT Forward(const ZevaMethodEntry& method, ZevaArgs& args, bool& answered) override;

private:
    struct PendingCall;

    explicit ZevaComClient(plat::LocalSocket socket);
    // Registers the call, sends its frame and waits for the reply.
    HRESULT Exchange(std::uint32_t callId, const std::string& frame, PendingCall& call);
    // Advise or unadvise.
    HRESULT Control(ZevaFrameKind kind);
    void ReaderThread();
    // Gives the connection up once a pending call's reply is overdue.
    void WatchdogThread();
    // Reads one frame and routes it; false when the connection has to be given up.
    // Only the holder of the reading role calls it.
    bool ReadOne();
    // False when the reply was not acceptable.
    bool RouteReply(const ZevaFrameHeader& header, std::string_view payload);
    // Under m_mutex: wakes whoever should read next, now that nobody does.
    void PassReadingRole();
    // Marks the connection broken and fails every pending call.
    void Break();
    void BreakLocked();

    plat::LocalSocket m_socket;
    ZevaFrameReceiver m_receiver; // used by the holder of the reading role only
    std::mutex m_sendMutex;       // one frame at a time on the socket
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, PendingCall*> m_pending;
    std::uint32_t m_lastCallId = 0;
    bool m_reading = false;      // a thread holds the reading role
    bool m_eventsWanted = false; // sinks are advised: the reader thread reads
    bool m_broken = false;
    std::condition_variable m_readerWake;
    DWORD m_callTimeoutMs = INFINITE;
    std::condition_variable m_watchdogWake; // a call was registered, or the connection broke
    std::thread m_watchdog;                 // runs once a call time-out is set
    std::mutex m_adviseMutex; // advise and unadvise one at a time
    ZevaClientEventDispatcher m_events;
    std::thread m_reader;
};
