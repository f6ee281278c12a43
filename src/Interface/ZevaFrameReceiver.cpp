/*
 * Keeps the unread socket bytes between m_begin and m_end of m_buffer. Receive asks Fill first for
 * a header and then for the whole frame the header announces, returns a view into the buffer and
 * advances m_begin past that frame. Fill compacts and grows the buffer only as far as the frame
 * needs.
 */
#include "Interface/ZevaFrameReceiver.h"

#include <algorithm>
#include <cstring>

bool ZevaFrameReceiver::Fill(std::size_t size) {
    if (m_end - m_begin >= size)
        return true;
    if (m_ended)
        return false;
    // Compacts only when the room after m_begin is too small for the frame, so a frame that fits
    // does not move bytes.
    if (m_buffer.size() - m_begin < size && m_begin > 0) {
        // Move the unread bytes to the front.
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end - m_begin < size) {
        if (m_end == m_buffer.size()) {
            // Full: grow with what has arrived (doubling), never past what this
            // frame needs, whatever length its header announced.
            const std::size_t needed = m_begin + size;
            // Example: a full 64 KiB buffer and a frame needing 200 KiB from m_begin 0 grows to
            // 128 KiB, then to min(200 KiB, 256 KiB) = 200 KiB.
            m_buffer.resize(std::min(needed, std::max(kUsualBufferSize, m_buffer.size() * 2)));
        }
        const std::ptrdiff_t got = m_socket.ReceiveSome(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got <= 0) {
            m_ended = true;
            return false;
        }
        m_end += static_cast<std::size_t>(got);
    }
    return true;
}

ZevaWireError ZevaFrameReceiver::Receive(ZevaFrameHeader& header, std::string_view& payload) {
    // An empty buffer restarts at offset 0, so the next frame uses the buffer from its start.
    if (m_begin == m_end) {
        m_begin = 0;
        m_end = 0;
        if (m_buffer.size() > kUsualBufferSize)
            std::string().swap(m_buffer); // give back what a large frame took
    }
    if (!Fill(kZevaFrameHeaderSize))
        return m_begin == m_end ? ZevaWireError::Closed : ZevaWireError::Broken;
    if (const ZevaWireError error = ParseZevaFrameHeader(m_buffer.data() + m_begin, header);
        error != ZevaWireError::None)
        return error;
    if (!Fill(kZevaFrameHeaderSize + header.payloadLength))
        return ZevaWireError::Broken;
    payload = std::string_view(m_buffer.data() + m_begin + kZevaFrameHeaderSize, header.payloadLength);
    m_begin += kZevaFrameHeaderSize + header.payloadLength;
    return ZevaWireError::None;
}
