// Arbitrary bytes as frames of the agent interface: the header check, every
// payload decoder, and the stream reader on a socket. A payload that decodes
// must encode again to something that decodes to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Interface/ZevaFrameReceiver.h"
#include "Interface/ZevaWireMessages.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::string_view PayloadOf(const std::string& frame) {
    return std::string_view(frame).substr(kZevaFrameHeaderSize);
}

void CheckCall(const ZevaMethodEntry& method, std::uint32_t callId, std::string_view payload) {
    ZevaArgs args;
    if (DecodeZevaCall(method, payload, args) != ZevaWireError::None)
        return;
    std::string frame;
    Require(EncodeZevaCall(method, callId, args, frame) == ZevaWireError::None);
    ZevaArgs again;
    Require(DecodeZevaCall(method, PayloadOf(frame), again) == ZevaWireError::None && again == args);
}

void CheckReply(const ZevaFrameHeader& header, std::string_view payload) {
    HRESULT result = S_OK;
    if (header.dispId == 0) {
        DecodeZevaControlReply(payload, result);
        return;
    }
    const ZevaMethodEntry& method = *FindZevaMethod(header.dispId);
    ZevaArgs args;
    if (DecodeZevaReply(method, payload, result, args) != ZevaWireError::None)
        return;
    std::string frame;
    Require(EncodeZevaReply(method, header.callId, result, args, frame) == ZevaWireError::None);
    HRESULT resultAgain = S_OK;
    ZevaArgs again;
    Require(DecodeZevaReply(method, PayloadOf(frame), resultAgain, again) == ZevaWireError::None &&
            resultAgain == result && again == args);
}

void CheckEvent(std::string_view payload) {
    std::int32_t id = 0;
    std::int32_t subId = 0;
    std::u16string message;
    if (DecodeZevaEvent(payload, id, subId, message) != ZevaWireError::None)
        return;
    std::string frame;
    Require(EncodeZevaEvent(id, subId, message, frame) == ZevaWireError::None);
    std::int32_t idAgain = 0;
    std::int32_t subIdAgain = 0;
    std::u16string messageAgain;
    Require(DecodeZevaEvent(PayloadOf(frame), idAgain, subIdAgain, messageAgain) == ZevaWireError::None &&
            idAgain == id && subIdAgain == subId && messageAgain == message);
}

void CheckFrame(const ZevaFrameHeader& header, std::string_view payload) {
    switch (header.kind) {
    case ZevaFrameKind::Call:
        CheckCall(*FindZevaMethod(header.dispId), header.callId, payload);
        break;
    case ZevaFrameKind::Reply:
        CheckReply(header, payload);
        break;
    case ZevaFrameKind::Event:
        CheckEvent(payload);
        break;
    case ZevaFrameKind::Advise:
    case ZevaFrameKind::Unadvise:
        break; // no payload: the header check saw to that
    }
}

// The bytes as they would arrive on a connection: frame after frame until the
// reader refuses one or the bytes run out.
void ReadAsStream(const char* bytes, std::size_t size) {
    plat::LocalSocket writer;
    plat::LocalSocket reader;
    if (!plat::LocalSocket::CreatePair(writer, reader))
        return;
    Require(writer.SendAll(bytes, size));
    writer.Close();
    ZevaFrameReceiver receiver(reader);
    ZevaFrameHeader header;
    std::string_view payload;
    while (receiver.Receive(header, payload) == ZevaWireError::None) {
        Require(payload.size() == header.payloadLength && payload.size() <= kZevaMaxPayloadSize);
        CheckFrame(header, payload);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    ZevaFrameHeader header;
    if (size >= kZevaFrameHeaderSize && ParseZevaFrameHeader(bytes, header) == ZevaWireError::None) {
        // Whatever follows the header is the payload, whatever the header claims.
        CheckFrame(header, std::string_view(bytes + kZevaFrameHeaderSize, size - kZevaFrameHeaderSize));
    }
    if (size <= 64 * 1024) // within what a socket buffer takes without a reader
        ReadAsStream(bytes, size);
    return 0;
}
