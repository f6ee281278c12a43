// Reads frames from a connection through a buffer, so that a frame usually
// arrives with one receive call however it was split. The buffer grows beyond
// its usual size only for a frame whose header passed its checks, only as its
// bytes arrive, and never beyond kZevaMaxFrameSize.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Interface/ZevaWireFrame.h"
#include "Platform/LocalSocket.h"

class ZevaFrameReceiver {
public:
    explicit ZevaFrameReceiver(plat::LocalSocket& socket) : m_socket(socket) {}

    // The next frame. The payload stays valid until the next call. Closed when the
    // peer closed the connection between frames, Broken inside one.
    ZevaWireError Receive(ZevaFrameHeader& header, std::string_view& payload);

private:
    // Makes at least size unread bytes available; false when the connection ended first.
    bool Fill(std::size_t size);

    static constexpr std::size_t kUsualBufferSize = 64 * 1024;

    plat::LocalSocket& m_socket;
    std::string m_buffer;
    std::size_t m_begin = 0; // first unread byte
    std::size_t m_end = 0;   // end of the bytes received
    bool m_ended = false;
};
