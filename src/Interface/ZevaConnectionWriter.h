// The one writer of a server connection. Replies and events are handed to Send
// from any thread and never wait for the socket: a frame goes out at once when
// the socket takes it, otherwise it joins a bounded queue that a writer thread
// drains; that thread exists only while frames are queued. A client that stops
// reading fills the queue, or leaves the writer without progress for the stall
// time-out, and is dropped: the socket is shut down, and the connection's
// reader sees the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/LocalSocket.h"
#include "Platform/Types.h"

class ZevaConnectionWriter {
public:
    // onDrop is called once, with the reason, when the writer drops the client
    // (never for Close); it may run on any thread that calls Send.
    ZevaConnectionWriter(std::shared_ptr<plat::LocalSocket> socket, std::size_t maxQueuedBytes,
                         DWORD stallTimeoutMs, std::function<void(const char* reason)> onDrop);
    ~ZevaConnectionWriter();
    ZevaConnectionWriter(const ZevaConnectionWriter&) = delete;
    ZevaConnectionWriter& operator=(const ZevaConnectionWriter&) = delete;

    // Queues one frame. False when the writer is closed, or when the frame does
    // not fit into the queue (the client is then dropped).
    bool Send(std::string frame);
    // Stops the writer and shuts the socket down; frames still queued are
    // discarded. Waits for the writer thread unless called on it.
    void Close();

private:
    void Run();
    // Under the lock: marks the writer closed, empties the queue, shuts the socket.
    void DropLocked();
    // Under the lock: a writer thread for the queue, unless one runs.
    void StartThreadLocked();

    const std::shared_ptr<plat::LocalSocket> m_socket;
    const std::size_t m_maxQueuedBytes;
    const DWORD m_stallTimeoutMs;
    const std::function<void(const char*)> m_onDrop;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false; // the writer thread is sending a frame outside the lock
    bool m_closed = false;
    bool m_threadRunning = false; // m_thread drains the queue; once it ended, it is joined by the next start
    std::thread m_thread;
};
