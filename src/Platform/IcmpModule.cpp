/*
 * Implements the three ICMP echo entry points on top of IcmpEcho and registers them under two
 * library names. A handle is a heap IcmpEcho that IcmpCreateFileImpl opens and IcmpCloseHandleImpl
 * deletes. IcmpSendEchoImpl casts it back, runs one SendEcho and lays the result out as an
 * ICMP_ECHO_REPLY followed by payload bytes. Failures are reported through the thread's last
 * error.
 */
#include "Platform/IcmpModule.h"

#include <cstring>
#include <new>

#include "Platform/IcmpEcho.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/NetErrors.h"

namespace plat::net {

namespace {

ICMP_HANDLE IcmpCreateFileImpl() {
    auto* echo = new (std::nothrow) IcmpEcho();
    if (!echo) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_ICMP_HANDLE;
    }
    // A failed Open leaves no handle behind: the object is deleted and Open's error becomes the
    // last error.
    if (const DWORD error = echo->Open(); error != ERROR_SUCCESS) {
        delete echo;
        SetLastError(error);
        return INVALID_ICMP_HANDLE;
    }
    return echo;
}

DWORD IcmpSendEchoImpl(ICMP_HANDLE handle, IPAddr destination, const void* requestData, std::uint16_t requestSize,
                       const void* /*options*/, void* replyBuffer, DWORD replySize, DWORD timeoutMs) {
    if (!handle || handle == INVALID_ICMP_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Checked before anything is sent: the buffer must hold the 28-byte record plus the whole
    // request payload, so a 32-byte request needs 60 bytes.
    if (!replyBuffer || replySize < sizeof(ICMP_ECHO_REPLY) + requestSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    IcmpEcho::Reply reply;
    DWORD error = ERROR_SUCCESS;
    if (static_cast<IcmpEcho*>(handle)->SendEcho(destination, requestData, requestSize, timeoutMs, reply,
                                                 error) == 0) {
        SetLastError(error);
        return 0;
    }
    ICMP_ECHO_REPLY record{};
    record.Address = reply.address;
    record.Status = reply.status;
    record.RoundTripTime = reply.roundTripMs;
    // The reply echoes what was sent; only that much is copied back.
    record.DataSize = static_cast<std::uint16_t>(reply.dataSize < requestSize ? reply.dataSize : requestSize);
    // Data holds the offset 28, where the payload bytes start right after the record.
    record.Data = sizeof(ICMP_ECHO_REPLY);
    std::memcpy(replyBuffer, &record, sizeof record);
    if (record.DataSize && requestData)
        std::memcpy(static_cast<std::uint8_t*>(replyBuffer) + sizeof record, requestData, record.DataSize);
    return 1;
}

BOOL IcmpCloseHandleImpl(ICMP_HANDLE handle) {
    if (!handle || handle == INVALID_ICMP_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<IcmpEcho*>(handle);
    return TRUE;
}

} // namespace

void RegisterBuiltinIcmpModules() {
    const PFN_IcmpCreateFile create = &IcmpCreateFileImpl;
    const PFN_IcmpSendEcho send = &IcmpSendEchoImpl;
    const PFN_IcmpCloseHandle close = &IcmpCloseHandleImpl;
    const std::map<std::string, FARPROC> entries{
        {"IcmpCreateFile", reinterpret_cast<FARPROC>(create)},
        {"IcmpSendEcho", reinterpret_cast<FARPROC>(send)},
        {"IcmpCloseHandle", reinterpret_cast<FARPROC>(close)},
    };
    // Both names map to the same three functions, so a handle from either library works with the
    // other's calls.
    RegisterBuiltinModule(u"icmp.dll", entries);
    RegisterBuiltinModule(u"iphlpapi.dll", entries);
}

} // namespace plat::net
