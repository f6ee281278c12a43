/*
 * Client side of the fingerprint-unit requests to the host daemon. Each function checks the unit
 * name locally, encodes the request with HostMessageWriter and sends it with CallHost. The reply
 * is then decoded strictly: a missing field, an out-of-range count or leftover bytes all become
 * RPC_S_CALL_FAILED. When CallHost itself fails, its false is returned unchanged. A capture answer
 * always travels as four 32-bit values in one fixed order.
 */
#include "Platform/FingerprintUnits.h"

#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"

namespace plat::fpu {

namespace {

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// The order is result, coreErrorNo and the two details, the same order SetCaptureAnswer writes;
// signed values cross as bit patterns, e.g. -1 as 0xFFFFFFFF.
bool GetAnswer(host::HostMessageReader& reader, CaptureAnswer& answer) {
    std::uint32_t values[4] = {};
    for (std::uint32_t& value : values)
        if (!reader.GetU32(value))
            return false;
    answer.result = static_cast<std::int32_t>(values[0]);
    answer.coreErrorNo = static_cast<std::int32_t>(values[1]);
    answer.coreErrorNoDetail1 = static_cast<std::int32_t>(values[2]);
    answer.coreErrorNoDetail2 = static_cast<std::int32_t>(values[3]);
    return true;
}

// Attaching and detaching share one shape: the name goes out, and exactly one count of notified
// services must come back.
bool ChangeUnit(host::HostRequest request, std::string_view name, DWORD& notified) {
    if (!IsValidUnitName(name))
        return Fail(ERROR_INVALID_PARAMETER);
    host::HostMessageWriter message;
    message.PutText(text::FromUtf8(name));
    host::HostMessageReader reply;
    if (!host::CallHost(request, message, reply))
        return false;
    if (!reply.GetU32(notified) || !reply.AtEnd())
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

} // namespace

// Only bytes 0x20 to 0x7E are accepted, with a length of 1 to 63. Whether char is signed or not, a
// UTF-8 byte such as 0xC3 fails one of the comparisons, so a name like "é" is refused.
bool IsValidUnitName(std::string_view name) {
    if (name.empty() || name.size() > kMaxUnitNameBytes)
        return false;
    for (const char c : name)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

bool AttachUnit(std::string_view name, DWORD& notified) {
    return ChangeUnit(host::HostRequest::FpuAttach, name, notified);
}

bool DetachUnit(std::string_view name, DWORD& notified) {
    return ChangeUnit(host::HostRequest::FpuDetach, name, notified);
}

bool SetCaptureAnswer(std::string_view name, const CaptureAnswer& answer) {
    if (!IsValidUnitName(name))
        return Fail(ERROR_INVALID_PARAMETER);
    host::HostMessageWriter message;
    message.PutText(text::FromUtf8(name))
        .PutU32(static_cast<std::uint32_t>(answer.result))
        .PutU32(static_cast<std::uint32_t>(answer.coreErrorNo))
        .PutU32(static_cast<std::uint32_t>(answer.coreErrorNoDetail1))
        .PutU32(static_cast<std::uint32_t>(answer.coreErrorNoDetail2));
    host::HostMessageReader reply;
    // The reply's content is not examined; success is what CallHost returns.
    return host::CallHost(host::HostRequest::FpuFail, message, reply);
}

bool ListUnits(std::vector<UnitInfo>& units) {
    host::HostMessageReader reply;
    if (!host::CallHost(host::HostRequest::FpuList, host::HostMessageWriter(), reply))
        return false;
    std::uint32_t count = 0;
    // The count is bounded by kMaxUnits before the loop, so a damaged reply cannot drive a long
    // loop or a large allocation.
    if (!reply.GetU32(count) || count > kMaxUnits)
        return Fail(host::RPC_S_CALL_FAILED);
    // Units are decoded into a local vector, and the caller's vector is replaced only once the
    // whole reply has proved valid.
    std::vector<UnitInfo> read;
    for (std::uint32_t i = 0; i < count; ++i) {
        UnitInfo unit;
        std::u16string name;
        if (!reply.GetText(name) || !GetAnswer(reply, unit.answer))
            return Fail(host::RPC_S_CALL_FAILED);
        unit.name = text::ToUtf8(name);
        // Names coming from the daemon must pass the same rule as names sent to it.
        if (!IsValidUnitName(unit.name))
            return Fail(host::RPC_S_CALL_FAILED);
        read.push_back(std::move(unit));
    }
    if (!reply.AtEnd())
        return Fail(host::RPC_S_CALL_FAILED);
    units = std::move(read);
    return true;
}

bool Capture(std::string_view name, CaptureAnswer& answer) {
    if (!IsValidUnitName(name))
        return Fail(ERROR_INVALID_PARAMETER);
    host::HostMessageWriter message;
    message.PutText(text::FromUtf8(name));
    host::HostMessageReader reply;
    if (!host::CallHost(host::HostRequest::FpuCapture, message, reply))
        return false;
    if (!GetAnswer(reply, answer) || !reply.AtEnd())
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

} // namespace plat::fpu
