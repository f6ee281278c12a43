/*
 * Turns method-table entries and ZevaArgs into frames, and frames back into ZevaArgs. Encoders
 * start a ZevaWireWriter with the kind, call id and DISPID, put the HRESULT first for replies,
 * then the values whose direction travels that way. Decoders read the same sequence through
 * ZevaWireReader and finish by refusing leftover bytes. Calls carry In and InOut parameters and
 * replies carry Out and InOut, so both ends must use the same table entry. Advise, unadvise and
 * their replies use DISPID 0.
 */
#include "Interface/ZevaWireMessages.h"

#include "Interface/ZevaWireReader.h"
#include "Interface/ZevaWireWriter.h"

namespace {

// In and InOut parameters go with the call.
bool TravelsIn(const ZevaParamEntry& param) {
    return param.direction != ZevaParamDirection::Out;
}
// Out and InOut parameters go with the reply.
bool TravelsOut(const ZevaParamEntry& param) {
    return param.direction != ZevaParamDirection::In;
}

// Writes the values of the parameters that travel this way.
template <class Filter>
ZevaWireError PutValues(ZevaWireWriter& writer, const ZevaMethodEntry& method, const ZevaArgs& args,
                        Filter travels) {
    // A count that differs from the table is reported as BadTag.
    if (args.size() != method.params.size())
        return ZevaWireError::BadTag;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!travels(method.params[i]))
            continue;
        // Only values that travel are checked; for example, an Out slot in a call's args is never
        // looked at.
        if (!ZevaValueFits(method.params[i], args[i]))
            return ZevaWireError::BadTag;
        writer.Put(args[i]);
    }
    return ZevaWireError::None;
}

// Reads the values of the parameters that travel this way into a fresh set of
// defaults, and hands it over only when the whole payload was right.
template <class Filter>
ZevaWireError GetValues(ZevaWireReader& reader, const ZevaMethodEntry& method, bool checkText, Filter travels,
                        ZevaArgs& args) {
    // Starting from defaults gives parameters that do not travel a value of the right kind.
    // Because the result is built apart from args, args stay untouched on any error.
    ZevaArgs values = DefaultZevaArgs(method);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (travels(method.params[i]))
            if (const ZevaWireError error = reader.Read(method.params[i], checkText, values[i]);
                error != ZevaWireError::None)
                return error;
    // Without this, extra bytes after the last expected value would pass unnoticed.
    if (const ZevaWireError error = reader.Finish(); error != ZevaWireError::None)
        return error;
    args = std::move(values);
    return ZevaWireError::None;
}

} // namespace

ZevaWireError EncodeZevaCall(const ZevaMethodEntry& method, std::uint32_t callId, const ZevaArgs& args,
                             std::string& frame) {
    ZevaWireWriter writer(ZevaFrameKind::Call, callId, method.dispId);
    if (const ZevaWireError error = PutValues(writer, method, args, TravelsIn); error != ZevaWireError::None)
        return error;
    return writer.Finish(frame);
}

ZevaWireError DecodeZevaCall(const ZevaMethodEntry& method, std::string_view payload, ZevaArgs& args) {
    ZevaWireReader reader(payload);
    // Incoming calls check that record text fields are terminated.
    return GetValues(reader, method, true, TravelsIn, args);
}

ZevaWireError EncodeZevaReply(const ZevaMethodEntry& method, std::uint32_t callId, HRESULT result,
                              const ZevaArgs& args, std::string& frame) {
    ZevaWireWriter writer(ZevaFrameKind::Reply, callId, method.dispId);
    // The HRESULT goes first as a tagged int32, which DecodeZevaReply reads before the values.
    writer.PutInt32(result);
    if (const ZevaWireError error = PutValues(writer, method, args, TravelsOut); error != ZevaWireError::None)
        return error;
    return writer.Finish(frame);
}

ZevaWireError DecodeZevaReply(const ZevaMethodEntry& method, std::string_view payload, HRESULT& result,
                              ZevaArgs& args) {
    ZevaWireReader reader(payload);
    if (const ZevaWireError error = reader.ReadInt32(result); error != ZevaWireError::None)
        return error;
    // Replies skip the text check.
    return GetValues(reader, method, false, TravelsOut, args);
}

ZevaWireError EncodeZevaEvent(std::int32_t id, std::int32_t subId, std::u16string_view message,
                              std::string& frame) {
    // Call id 0 and kZevaEventDispId are what ParseZevaFrameHeader demands of an event.
    ZevaWireWriter writer(ZevaFrameKind::Event, 0, kZevaEventDispId);
    writer.PutInt32(id);
    writer.PutInt32(subId);
    writer.PutBstr(message);
    return writer.Finish(frame);
}

ZevaWireError DecodeZevaEvent(std::string_view payload, std::int32_t& id, std::int32_t& subId,
                              std::u16string& message) {
    ZevaWireReader reader(payload);
    ZevaWireError error = reader.ReadInt32(id);
    if (error == ZevaWireError::None)
        error = reader.ReadInt32(subId);
    if (error == ZevaWireError::None)
        error = reader.ReadBstr(message);
    // The chain stops at the first error, and only a fully read payload is checked for trailing
    // bytes.
    return error == ZevaWireError::None ? reader.Finish() : error;
}

ZevaWireError EncodeZevaControl(ZevaFrameKind kind, std::uint32_t callId, std::string& frame) {
    // The frame has no payload, as the header check requires of advise and unadvise.
    ZevaWireWriter writer(kind, callId, 0);
    return writer.Finish(frame);
}

ZevaWireError EncodeZevaControlReply(std::uint32_t callId, HRESULT result, std::string& frame) {
    // Uses DISPID 0, which ParseZevaFrameHeader accepts for a reply to advise or unadvise.
    ZevaWireWriter writer(ZevaFrameKind::Reply, callId, 0);
    writer.PutInt32(result);
    return writer.Finish(frame);
}

ZevaWireError DecodeZevaControlReply(std::string_view payload, HRESULT& result) {
    ZevaWireReader reader(payload);
    if (const ZevaWireError error = reader.ReadInt32(result); error != ZevaWireError::None)
        return error;
    return reader.Finish();
}
