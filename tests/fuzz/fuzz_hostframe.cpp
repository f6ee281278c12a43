// The host daemon's frame reader and payload reader on arbitrary bytes: the
// bytes arrive on a socket as a peer would send them; every frame that reads is
// then taken apart with every kind of getter. Nothing may crash, read past the
// payload or allocate from an unchecked length.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/HostFrame.h"
#include "Platform/HostMessageReader.h"

namespace {

void TakeApart(const std::string& payload, std::uint8_t selector) {
    plat::host::HostMessageReader reader(payload);
    for (int step = 0; step < 64 && reader.Ok() && !reader.AtEnd(); ++step) {
        switch ((selector + step) % 6) {
        case 0: {
            std::uint32_t v;
            reader.GetU32(v);
            break;
        }
        case 1: {
            std::int64_t v;
            reader.GetI64(v);
            break;
        }
        case 2: {
            std::string bytes;
            if (reader.GetBytes(bytes) && bytes.size() > payload.size())
                std::abort();
            break;
        }
        case 3: {
            std::u16string text;
            if (reader.GetText(text) && text.size() * 2 > payload.size())
                std::abort();
            break;
        }
        case 4: {
            std::vector<std::u16string> texts;
            reader.GetTextList(texts, 16);
            if (texts.size() > 16)
                std::abort();
            break;
        }
        default: {
            GUID guid;
            reader.GetGuid(guid);
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // The input is small enough for the socket buffer; the writer then closes.
    const std::size_t body = size - 1;
    std::size_t written = 0;
    while (written < body) {
        const ssize_t n = write(fds[1], data + 1 + written, body - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    for (int frames = 0; frames < 16; ++frames) {
        std::uint16_t kind = 0;
        std::string payload;
        if (plat::host::ReadFrame(fds[0], kind, payload, 1000) != plat::host::FrameResult::Ok)
            break;
        if (payload.size() > plat::host::kMaxFramePayload)
            std::abort();
        TakeApart(payload, data[0]);
    }
    close(fds[0]);
    return 0;
}
