/*
 * Carries IZevaAgentCom calls from any thread to a local server over one socket and matches each
 * reply to its caller by call id. Forward and Control give each call a nonzero id and a
 * PendingCall on the caller's stack. Exchange registers that call in m_pending, sends its frame
 * under m_sendMutex and waits. One thread at a time holds the reading role (m_reading) and routes
 * each frame through ReadOne: replies go to their PendingCall, events to the dispatcher. While
 * sinks are advised the reader thread reads; otherwise a waiting caller does and hands the role on
 * once its own reply came. BreakLocked fails every pending call, and the optional watchdog calls
 * it when a deadline passes.
 */
#include "Interface/ZevaComClient.h"

#include <algorithm>
#include <chrono>

#include "Interface/ZevaWireMessages.h"
#include "Platform/Com.h"
#include "Platform/Time.h"

namespace {

using WatchClock = std::chrono::steady_clock;

} // namespace

// Lives on the calling thread's stack for the length of Exchange, while m_pending holds only a
// pointer to it. Each path that sets done (RouteReply, BreakLocked) also removes the entry under
// m_mutex, so no pointer outlives the caller's return.
struct ZevaComClient::PendingCall {
    const ZevaMethodEntry* method = nullptr; // null for advise and unadvise
    ZevaArgs* args = nullptr;
    HRESULT result = RPC_E_DISCONNECTED;
    // Stays false when the call ended without a reply, for example on a break; Forward passes it
    // on so the forwarder knows whether args hold the server's values.
    bool answered = false;
    bool done = false;
    // max means no time-out: the watchdog's minimum over pending deadlines then stays max and it
    // sleeps untimed.
    WatchClock::time_point deadline = WatchClock::time_point::max();
    std::condition_variable wake; // the reply arrived, the call failed, or it may read
};

HRESULT ZevaComClient::CreateInstance(const CLSID& clsid, DWORD clsContext, const IID& iid,
                                      std::shared_ptr<IZevaAgentCom>& object, DWORD callTimeoutMs) {
    // Cleared first so the caller holds null on every failure path below.
    object.reset();
    if (!(iid == IID_IZevaAgentCom))
        return E_NOINTERFACE;
    plat::LocalSocket socket;
    if (const HRESULT hr = plat::com::ConnectLocalServer(clsid, clsContext, socket); FAILED(hr))
        return hr;
    // Attach already starts the reader thread; the watchdog follows from SetCallTimeout only for a
    // finite time-out.
    std::shared_ptr<ZevaComClient> client = Attach(std::move(socket));
    client->SetCallTimeout(callTimeoutMs);
    object = std::move(client);
    return S_OK;
}

std::shared_ptr<ZevaComClient> ZevaComClient::Attach(plat::LocalSocket socket) {
    return std::shared_ptr<ZevaComClient>(new ZevaComClient(std::move(socket)));
}

ZevaComClient::ZevaComClient(plat::LocalSocket socket)
    : m_socket(std::move(socket)), m_receiver(m_socket), m_events(kMaxQueuedEvents) {
    // m_reader is declared last, so every member ReaderThread uses exists before the thread
    // starts; it sleeps until sinks are advised or the connection breaks.
    m_reader = std::thread([this] { ReaderThread(); });
}

ZevaComClient::~ZevaComClient() {
    // Break marks the connection broken and shuts the socket, so a thread blocked in ReadOne
    // returns and both threads see m_broken and end before the joins.
    Break();
    m_reader.join();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void ZevaComClient::SetCallTimeout(DWORD timeoutMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callTimeoutMs = timeoutMs;
    // At most one watchdog is started, and none after a break; a time-out set later applies to
    // calls registered from then on, since Exchange reads m_callTimeoutMs when it registers a
    // call.
    if (timeoutMs != INFINITE && !m_watchdog.joinable() && !m_broken)
        m_watchdog = std::thread([this] { WatchdogThread(); });
    m_watchdogWake.notify_one();
}

void ZevaComClient::WatchdogThread() {
    // Runs under m_mutex except while waiting, and recomputes the earliest deadline on each wake.
    // Example: calls due at t+3 s and t+8 s make it sleep until t+3 s; if that reply arrived
    // meanwhile, the entry is gone and it next waits for t+8 s.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_broken) {
        WatchClock::time_point earliest = WatchClock::time_point::max();
        for (const auto& [callId, call] : m_pending)
            earliest = std::min(earliest, call->deadline);
        if (earliest == WatchClock::time_point::max()) {
            m_watchdogWake.wait(lock);
        } else if (WatchClock::now() >= earliest) {
            // The server took too long: it is treated as gone.
            BreakLocked();
            // The lock is released before Shutdown, as in Break; the shutdown makes a thread
            // blocked in ReadOne return.
            lock.unlock();
            m_socket.Shutdown();
            return;
        } else {
            m_watchdogWake.wait_until(lock, earliest);
        }
    }
}

bool ZevaComClient::IsConnected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_broken;
}

void ZevaComClient::BreakLocked() {
    // Idempotent: a second break finds m_broken set and returns. Each pending caller wakes with
    // RPC_E_DISCONNECTED, then the reader and the watchdog wake to see m_broken and end.
    if (m_broken)
        return;
    m_broken = true;
    for (auto& [callId, call] : m_pending) {
        call->result = RPC_E_DISCONNECTED;
        call->done = true;
        call->wake.notify_one();
    }
    m_pending.clear();
    m_readerWake.notify_one();
    m_watchdogWake.notify_one();
}

void ZevaComClient::Break() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        BreakLocked();
    }
    m_socket.Shutdown();
}

void ZevaComClient::PassReadingRole() {
    // Caller holds m_mutex and nobody reads. With sinks advised the reader thread reads; otherwise
    // the waiter of the pending call with the lowest id (the map is ordered) takes the role.
    if (m_eventsWanted)
        m_readerWake.notify_one();
    else if (!m_pending.empty())
        m_pending.begin()->second->wake.notify_one();
}

HRESULT ZevaComClient::Exchange(std::uint32_t callId, const std::string& frame, PendingCall& call) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return RPC_E_DISCONNECTED;
        if (m_callTimeoutMs != INFINITE) {
            // A small time scale shortens the bound, but never below a few
            // seconds: a busy machine must not make a working server look hung.
            const DWORD boundMs = std::max(plat::time::ScaleMs(m_callTimeoutMs), std::min<DWORD>(m_callTimeoutMs, 5000));
            call.deadline = WatchClock::now() + std::chrono::milliseconds(boundMs);
            // Wakes the watchdog so it sleeps to this deadline if it is now the earliest.
            m_watchdogWake.notify_one();
        }
        // Registered before the frame is sent, so a reply read by another thread right after the
        // send already finds its call.
        m_pending.emplace(callId, &call);
    }
    bool sent;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        sent = m_socket.SendAll(frame.data(), frame.size());
    }
    // A failed send breaks the connection; BreakLocked sets done on this call as well, so the loop
    // below returns RPC_E_DISCONNECTED at once.
    if (!sent)
        Break();

    std::unique_lock<std::mutex> lock(m_mutex);
    while (!call.done) {
        // The role is taken only when free and not owned by the reader thread. The frame read may
        // be another caller's reply, which is why the loop repeats until this call is done.
        if (!m_reading && !m_eventsWanted) {
            m_reading = true;
            lock.unlock();
            const bool ok = ReadOne();
            lock.lock();
            m_reading = false;
            if (!ok) {
                // A read failure breaks the connection, which also ends this loop since
                // BreakLocked sets done on this call.
                BreakLocked();
                lock.unlock();
                m_socket.Shutdown();
                lock.lock();
            } else if (m_eventsWanted) {
                m_readerWake.notify_one(); // sinks were advised meanwhile: reading is the reader thread's
            }
            continue;
        }
        // Woken by RouteReply with the reply, by BreakLocked, or by PassReadingRole to take over
        // reading.
        call.wake.wait(lock);
    }
    // Only the thread that leaves the role free passes it on; if another thread reads now, that
    // thread passes it when it stops.
    if (!m_reading)
        PassReadingRole();
    return call.result;
}

void ZevaComClient::ReaderThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Wakes when broken, or when sinks are advised and no caller is in the middle of a read.
        m_readerWake.wait(lock, [this] { return m_broken || (m_eventsWanted && !m_reading); });
        if (m_broken)
            return;
        m_reading = true;
        lock.unlock();
        const bool ok = ReadOne();
        lock.lock();
        m_reading = false;
        if (!ok) {
            BreakLocked();
            lock.unlock();
            m_socket.Shutdown();
            return;
        }
        // With sinks still advised this notifies the reader's own condition, whose predicate is
        // then true; otherwise a waiting caller takes over.
        PassReadingRole();
    }
}

// Any false result breaks the connection: a frame error, a frame kind other than reply or event,
// an event that fails to decode, or Post refusing the event.
bool ZevaComClient::ReadOne() {
    ZevaFrameHeader header;
    std::string_view payload;
    if (m_receiver.Receive(header, payload) != ZevaWireError::None)
        return false;
    if (header.kind == ZevaFrameKind::Reply)
        return RouteReply(header, payload);
    if (header.kind != ZevaFrameKind::Event)
        return false; // a server sends replies and events only
    std::int32_t id = 0;
    std::int32_t subId = 0;
    std::u16string message;
    return DecodeZevaEvent(payload, id, subId, message) == ZevaWireError::None &&
           m_events.Post(id, subId, std::move(message));
}

// A reply must name a pending call id and carry that call's DISPID. The lock is dropped while
// decoding, so the call is looked up again before it is completed.
bool ZevaComClient::RouteReply(const ZevaFrameHeader& header, std::string_view payload) {
    const ZevaMethodEntry* method = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_pending.find(header.callId);
        if (it == m_pending.end())
            return false; // nobody asked
        method = it->second->method;
    }
    // Advise and unadvise have no method entry and are matched against DISPID 0.
    if (header.dispId != (method ? method->dispId : 0))
        return false;

    // Decoded aside: the waiting call's arguments change only when the whole reply is right.
    HRESULT result = S_OK;
    ZevaArgs values;
    const ZevaWireError error =
        method ? DecodeZevaReply(*method, payload, result, values) : DecodeZevaControlReply(payload, result);
    if (error != ZevaWireError::None)
        return false;

    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up again because the lock was released while decoding.
    const auto it = m_pending.find(header.callId);
    if (it == m_pending.end())
        return true; // the connection broke meanwhile; the call already failed
    PendingCall& call = *it->second;
    if (call.args)
        *call.args = std::move(values);
    call.result = result;
    call.answered = true;
    call.done = true;
    call.wake.notify_one();
    m_pending.erase(it);
    return true;
}

HRESULT ZevaComClient::Forward(const ZevaMethodEntry& method, ZevaArgs& args, bool& answered) {
    answered = false;
    std::uint32_t callId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return RPC_E_DISCONNECTED;
        // Call id 0 is never used.
        callId = ++m_lastCallId == 0 ? ++m_lastCallId : m_lastCallId;
    }
    std::string frame;
    // Encoding fails before registration, so nothing is pending and no frame was sent.
    if (EncodeZevaCall(method, callId, args, frame) != ZevaWireError::None)
        return E_INVALIDARG; // a text too long for a frame
    PendingCall call;
    call.method = &method;
    call.args = &args;
    const HRESULT hr = Exchange(callId, frame, call);
    answered = call.answered;
    return hr;
}

HRESULT ZevaComClient::Control(ZevaFrameKind kind) {
    std::uint32_t callId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return RPC_E_DISCONNECTED;
        callId = ++m_lastCallId == 0 ? ++m_lastCallId : m_lastCallId;
        // From here on the reader thread takes over reading (advise), or leaves it
        // to the callers once it has routed what it is reading now (unadvise).
        m_eventsWanted = kind == ZevaFrameKind::Advise;
        if (m_eventsWanted && !m_reading)
            m_readerWake.notify_one();
    }
    std::string frame;
    EncodeZevaControl(kind, callId, frame);
    PendingCall call;
    return Exchange(callId, frame, call);
}

HRESULT ZevaComClient::Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    // Serializes advise and unadvise, so the first-sink and last-sink checks and the control
    // frames they send stay in order.
    std::lock_guard<std::mutex> lock(m_adviseMutex);
    const bool first = m_events.SinkCount() == 0;
    const DWORD added = m_events.AddSink(sink);
    if (first) {
        if (const HRESULT hr = Control(ZevaFrameKind::Advise); FAILED(hr)) {
            // The sink is taken out again, so the count returns to zero and the next Advise asks
            // the server once more.
            m_events.RemoveSink(added);
            return hr;
        }
    }
    *cookie = added;
    return S_OK;
}

HRESULT ZevaComClient::Unadvise(DWORD cookie) {
    std::lock_guard<std::mutex> lock(m_adviseMutex);
    if (!m_events.RemoveSink(cookie))
        return CONNECT_E_NOCONNECTION;
    // The sink is already removed when the Unadvise control runs; its failure is returned, but the
    // removal stands.
    return m_events.SinkCount() == 0 ? Control(ZevaFrameKind::Unadvise) : S_OK;
}
