// How the records of the host's facilities travel in host frames: a service
// status as seven DWORDs in the order of SERVICE_STATUS, a session and a device
// field by field.
#pragma once

#include "Devices.h"
#include "HostMessageReader.h"
#include "HostMessageWriter.h"
#include "Services.h"
#include "Sessions.h"

namespace plat::host {

// Seven DWORDs in field order; GetServiceStatus reads them in the same order, so changing the
// order on one side only would garble every status exchange.
inline HostMessageWriter& PutServiceStatus(HostMessageWriter& writer, const svc::SERVICE_STATUS& status) {
    return writer.PutU32(status.dwServiceType)
        .PutU32(status.dwCurrentState)
        .PutU32(status.dwControlsAccepted)
        .PutU32(status.dwWin32ExitCode)
        .PutU32(status.dwServiceSpecificExitCode)
        .PutU32(status.dwCheckPoint)
        .PutU32(status.dwWaitHint);
}

// Stops at the first field that fails, so status may be left partly filled.
inline bool GetServiceStatus(HostMessageReader& reader, svc::SERVICE_STATUS& status) {
    return reader.GetU32(status.dwServiceType) && reader.GetU32(status.dwCurrentState) &&
           reader.GetU32(status.dwControlsAccepted) && reader.GetU32(status.dwWin32ExitCode) &&
           reader.GetU32(status.dwServiceSpecificExitCode) && reader.GetU32(status.dwCheckPoint) &&
           reader.GetU32(status.dwWaitHint);
}

// The logon time is sent as a signed 64-bit number whatever the width of time_t.
inline HostMessageWriter& PutSession(HostMessageWriter& writer, const wts::SessionDetails& session) {
    return writer.PutU32(session.sessionId)
        .PutText(session.userName)
        .PutText(session.domainName)
        .PutText(session.winStationName)
        .PutText(session.clientName)
        .PutBool(session.remote)
        .PutBool(session.locked)
        .PutU32(session.state)
        .PutI64(session.logonTime);
}

inline bool GetSession(HostMessageReader& reader, wts::SessionDetails& session) {
    std::uint32_t state = 0;
    std::int64_t logonTime = 0;
    if (!(reader.GetU32(session.sessionId) && reader.GetText(session.userName) &&
          reader.GetText(session.domainName) && reader.GetText(session.winStationName) &&
          reader.GetText(session.clientName) && reader.GetBool(session.remote) &&
          reader.GetBool(session.locked) && reader.GetU32(state) && reader.GetI64(logonTime)))
        return false;
    // The state is range-checked before the cast, so any number above WTSInit fails the decode
    // instead of becoming an enum value outside the range.
    if (state > wts::WTSInit)
        return false;
    session.state = static_cast<wts::WTS_CONNECTSTATE_CLASS>(state);
    // The time is converted to time_t only after every field has decoded.
    session.logonTime = static_cast<std::time_t>(logonTime);
    return true;
}

inline HostMessageWriter& PutDevice(HostMessageWriter& writer, const dev::DeviceInfo& device) {
    return writer.PutI64(device.deviceId)
        .PutText(device.deviceClass)
        .PutText(device.name)
        .PutI64(device.arrived);
}

inline bool GetDevice(HostMessageReader& reader, dev::DeviceInfo& device) {
    // The id and the time are read into locals and stored only once all four fields decode, so
    // device keeps its numbers on failure, though its texts may already be overwritten.
    std::int64_t id = 0, arrived = 0;
    if (!(reader.GetI64(id) && reader.GetText(device.deviceClass) && reader.GetText(device.name) &&
          reader.GetI64(arrived)))
        return false;
    device.deviceId = id;
    device.arrived = static_cast<std::time_t>(arrived);
    return true;
}

} // namespace plat::host
