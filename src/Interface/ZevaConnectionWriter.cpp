/*
 * Keeps one connection's frames in order on its socket. Send writes directly only when nothing is
 * queued and the writer thread is not inside a frame; otherwise it appends the unsent rest to
 * m_queue, and Run drains the queue on a thread started on demand. m_queuedBytes counts queued
 * bytes against m_maxQueuedBytes. DropLocked closes the writer for Close, for a full queue, for a
 * broken socket and for a stall; m_onDrop is called outside the lock, and not for Close.
 */
#include "Interface/ZevaConnectionWriter.h"

#include <algorithm>

ZevaConnectionWriter::ZevaConnectionWriter(std::shared_ptr<plat::LocalSocket> socket,
                                           std::size_t maxQueuedBytes, DWORD stallTimeoutMs,
                                           std::function<void(const char* reason)> onDrop)
    : m_socket(std::move(socket)), m_maxQueuedBytes(maxQueuedBytes), m_stallTimeoutMs(stallTimeoutMs),
      m_onDrop(std::move(onDrop)) {}

ZevaConnectionWriter::~ZevaConnectionWriter() {
    Close();
    if (m_thread.joinable())
        m_thread.detach(); // destroyed from the writer thread itself
}

void ZevaConnectionWriter::DropLocked() {
    m_closed = true;
    m_queue.clear();
    m_queuedBytes = 0;
    m_socket->Shutdown();
    m_wake.notify_all();
}

bool ZevaConnectionWriter::Send(std::string frame) {
    const char* dropReason = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return false;
        std::size_t sent = 0;
        // m_writing means the writer thread has taken a frame off the queue and is still sending
        // it; a direct send now would mix bytes into that frame.
        if (m_queue.empty() && !m_writing) {
            // Nothing ahead of this frame: give the socket what it takes now.
            const std::ptrdiff_t now = m_socket->SendNow(frame.data(), frame.size());
            if (now < 0) {
                DropLocked();
                dropReason = "connection broken while sending";
            } else {
                sent = static_cast<std::size_t>(now);
            }
        }
        if (!dropReason && sent < frame.size()) {
            const std::size_t rest = frame.size() - sent;
            // The free room is computed so it cannot go below zero. Example: with a 1 MiB limit
            // (1048576) and 1000000 bytes queued, the room is 48576, so a 100000-byte rest drops
            // the client.
            if (rest > m_maxQueuedBytes - std::min(m_queuedBytes, m_maxQueuedBytes)) {
                DropLocked();
                dropReason = "client does not read: send queue full";
            } else {
                // Only the unsent tail is queued, so Run continues mid-frame exactly where the
                // direct send stopped.
                frame.erase(0, sent);
                m_queuedBytes += rest;
                m_queue.push_back(std::move(frame));
                StartThreadLocked();
            }
        }
    }
    if (dropReason) {
        if (m_onDrop)
            m_onDrop(dropReason);
        return false;
    }
    return true;
}

void ZevaConnectionWriter::StartThreadLocked() {
    if (m_threadRunning)
        return;
    // A finished thread is joined before a new one is assigned, since assigning over a joinable
    // std::thread would terminate the process.
    if (m_thread.joinable())
        m_thread.join(); // it ended: it cleared m_threadRunning as its last step under the lock
    m_threadRunning = true;
    m_thread = std::thread([this] { Run(); });
}

void ZevaConnectionWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The thread ends once the queue is empty; the next Send that queues a frame starts
        // another.
        if (m_closed || m_queue.empty()) {
            m_threadRunning = false;
            m_wake.notify_all();
            return;
        }
        std::string frame = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();

        const char* dropReason = nullptr;
        std::size_t sent = 0;
        while (sent < frame.size() && !dropReason) {
            const std::ptrdiff_t now = m_socket->SendNow(frame.data() + sent, frame.size() - sent);
            if (now < 0)
                dropReason = "connection broken while sending";
            else if (now > 0)
                sent += static_cast<std::size_t>(now);
            else if (m_socket->WaitWritable(m_stallTimeoutMs) == WAIT_TIMEOUT)
                dropReason = "client does not read: send stalled";
        }

        lock.lock();
        m_writing = false;
        // The frame here is the tail Send counted, so the count returns to what is still queued;
        // min keeps it at zero if DropLocked already reset it.
        m_queuedBytes -= std::min(m_queuedBytes, frame.size());
        // When the writer was already closed, by Close or an earlier drop, m_onDrop is not called
        // again.
        if (dropReason && !m_closed) {
            DropLocked();
            lock.unlock();
            if (m_onDrop)
                m_onDrop(dropReason);
            return;
        }
    }
}

void ZevaConnectionWriter::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed)
            DropLocked();
    }
    // Not joined when Close runs on the writer thread itself, which cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}
