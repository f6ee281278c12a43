/*
 * Carries out one daemon request and builds its reply payload. Handle wraps Dispatch. Dispatch
 * reads the fields the request kind expects and calls the service manager, the session, device,
 * media and fingerprint-unit tables or the LSA request handler. It writes any result fields into a
 * body writer and returns an error number, which Handle places in front of the body. Logoff, exit
 * and fingerprint-unit changes go through private helpers, and these also broadcast events to the
 * registered services. Requests that carry a process id must name the connected peer's own pid.
 */
#include "HostRequestHandler.h"

#include "HostLog.h"
#include "Platform/Fs.h"
#include "Platform/HostFrame.h"
#include "Platform/HostWire.h"
#include "Platform/MediaWire.h"
#include "Platform/Text.h"

namespace zevahost {

using plat::host::HostMessageReader;
using plat::host::HostMessageWriter;
using plat::host::HostRequest;
using namespace plat::svc;

namespace {

// If any of these bits is present, ExitWindows treats the request as a shutdown or restart; if
// none is present, it is a plain logoff.
constexpr UINT kExitKindMask = plat::wts::EWX_SHUTDOWN | plat::wts::EWX_REBOOT | plat::wts::EWX_POWEROFF;

// Reads the listed fields and checks that nothing is left over.
template <typename... Getters> bool ReadAll(HostMessageReader& reader, Getters&&... getters) {
    // The fold runs the getters left to right and stops at the first one that fails. AtEnd then
    // rejects trailing bytes, so a name and a number followed by one extra byte still fail as
    // ERROR_INVALID_PARAMETER.
    return (getters(reader) && ...) && reader.AtEnd();
}

} // namespace

// Returns the reply plus any side effects the daemon must act on after sending it.
HandledRequest HostRequestHandler::Handle(std::uint16_t kind, const std::string& payload, pid_t peerPid) {
    HandledRequest handled;
    HostMessageReader request(payload);
    HostMessageWriter out;
    // Dispatch may write body fields even when it fails. Control and Wait write a status, and
    // device registration writes an id, so those bodies still go out after a failure code.
    const DWORD error = Dispatch(kind, request, peerPid, out, handled);
    HostMessageWriter reply;
    reply.PutU32(error);
    // Reply layout is a four-byte error number first, then the body. The client reads the error
    // before it decodes anything else.
    handled.reply = reply.Data() + out.Data();
    // On failure, dispatcher hand-over and daemon stop are dropped, so a refused request never
    // changes the connection's owner. rebootMachine is left as Dispatch set it.
    if (error != ERROR_SUCCESS) {
        handled.attachService.clear();
        handled.stopDaemon = false;
    }
    return handled;
}

DWORD HostRequestHandler::Dispatch(std::uint16_t kind, HostMessageReader& in, pid_t peerPid,
                                   HostMessageWriter& out, HandledRequest& handled) {
    // Scratch fields shared by all cases. Each case fills only the ones it names, and their
    // meaning depends on the request kind.
    std::u16string name, text1, text2, text3;
    std::uint32_t u1 = 0, u2 = 0, u3 = 0;
    bool flag = false;
    std::vector<std::u16string> list;
    // Each helper returns a getter bound to one local, so ReadAll reads payload fields straight
    // into these variables in order.
    const auto text = [](std::u16string& t) { return [&t](HostMessageReader& r) { return r.GetText(t); }; };
    const auto u32 = [](std::uint32_t& v) { return [&v](HostMessageReader& r) { return r.GetU32(v); }; };
    const auto boolean = [](bool& v) { return [&v](HostMessageReader& r) { return r.GetBool(v); }; };
    // A claimed pid counts only if it equals the socket peer's pid. A peer pid of zero or below
    // never matches, so every pid-bearing request from such a peer gets ERROR_ACCESS_DENIED.
    const auto isPeer = [&](std::uint32_t claimed) {
        return peerPid > 0 && static_cast<pid_t>(claimed) == peerPid;
    };

    switch (static_cast<HostRequest>(kind)) {
    case HostRequest::Ping:
        return in.AtEnd() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;

    // A service process registers itself with its name and its own pid. On success the reply
    // carries Attach's text list, and Handle hands the connection to this service's dispatcher.
    case HostRequest::ServiceAttach: {
        if (!ReadAll(in, text(name), u32(u1)))
            return ERROR_INVALID_PARAMETER;
        if (!isPeer(u1))
            return ERROR_ACCESS_DENIED;
        const DWORD error = m_services.Attach(name, static_cast<pid_t>(u1), list);
        if (error == ERROR_SUCCESS) {
            out.PutTextList(list);
            handled.attachService = name;
        }
        return error;
    }
    case HostRequest::ServiceStatus: {
        SERVICE_STATUS status;
        // The payload is the name, the pid, then a SERVICE_STATUS decoded by GetServiceStatus. All
        // three must be present with nothing after them.
        if (!ReadAll(in, text(name), u32(u1),
                     [&](HostMessageReader& r) { return GetServiceStatus(r, status); }))
            return ERROR_INVALID_PARAMETER;
        if (!isPeer(u1))
            return ERROR_ACCESS_DENIED;
        return m_services.ReportStatus(name, static_cast<pid_t>(u1), status);
    }
    // Start needs no pid check: any client may start a service, passing an argument list.
    case HostRequest::ServiceStart:
        if (!ReadAll(in, text(name), [&](HostMessageReader& r) { return r.GetTextList(list); }))
            return ERROR_INVALID_PARAMETER;
        return m_services.Start(name, list);
    case HostRequest::ServiceControl: {
        SERVICE_STATUS status;
        if (!ReadAll(in, text(name), u32(u1)))
            return ERROR_INVALID_PARAMETER;
        // The status is written after the error whatever Control returns, so the body always has a
        // status block.
        const DWORD error = m_services.Control(name, u1, status);
        plat::host::PutServiceStatus(out, status);
        return error;
    }
    case HostRequest::ServiceQuery:
        if (!ReadAll(in, text(name)))
            return ERROR_INVALID_PARAMETER;
        // Query has no error result, so this case always answers ERROR_SUCCESS with whatever
        // status Query returns.
        plat::host::PutServiceStatus(out, m_services.Query(name));
        return ERROR_SUCCESS;
    case HostRequest::ServiceWait: {
        SERVICE_STATUS status;
        // The name is followed by two numbers that go to Wait unchanged; the resulting status is
        // always written.
        if (!ReadAll(in, text(name), u32(u1), u32(u2)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_services.Wait(name, u1, u2, status);
        plat::host::PutServiceStatus(out, status);
        return error;
    }
    case HostRequest::ServiceTerminate:
        if (!ReadAll(in, text(name)))
            return ERROR_INVALID_PARAMETER;
        return m_services.Terminate(name);
    case HostRequest::ServiceDeviceRegister: {
        GUID interfaceClass{};
        // The payload is the name, the pid, the interface class GUID and a flag, in that order.
        // The pid must be the peer's own.
        if (!ReadAll(
                in, text(name), u32(u1), [&](HostMessageReader& r) { return r.GetGuid(interfaceClass); },
                boolean(flag)))
            return ERROR_INVALID_PARAMETER;
        if (!isPeer(u1))
            return ERROR_ACCESS_DENIED;
        long long id = 0;
        const DWORD error = m_services.RegisterDevice(name, static_cast<pid_t>(u1), interfaceClass, flag, id);
        // The id is written even on failure; it stays 0 unless RegisterDevice sets it.
        out.PutI64(id);
        return error;
    }
    case HostRequest::ServiceDeviceUnregister: {
        std::int64_t id = 0;
        // Only the 64-bit id returned by registration is needed. No pid check is made.
        if (!ReadAll(in, [&](HostMessageReader& r) { return r.GetI64(id); }))
            return ERROR_INVALID_PARAMETER;
        return m_services.UnregisterDevice(id);
    }
    case HostRequest::ServiceList: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto services = m_services.List();
        // Layout is a count, then each service's name, its pid as a signed 64-bit number, and its
        // status.
        out.PutU32(static_cast<std::uint32_t>(services.size()));
        for (const auto& service : services) {
            out.PutText(service.name).PutI64(service.pid);
            plat::host::PutServiceStatus(out, service.status);
        }
        return ERROR_SUCCESS;
    }

    case HostRequest::Boot: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        // Pending file renames run before any automatic service starts. The reply holds the rename
        // count, the result count, then each service's name, error and state.
        const int renamed = plat::fs::ApplyPendingRenames();
        if (renamed > 0)
            HostLog("boot: {} pending file operation(s) carried out", renamed);
        const auto results = m_services.StartAutomaticServices();
        out.PutU32(static_cast<std::uint32_t>(renamed)).PutU32(static_cast<std::uint32_t>(results.size()));
        for (const auto& result : results)
            out.PutText(result.name).PutU32(result.error).PutU32(result.state);
        return ERROR_SUCCESS;
    }
    case HostRequest::Shutdown:
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        HostLog("shutdown requested");
        // Services are shut down before the reply is built. The daemon itself stops only after the
        // answer is sent, through stopDaemon.
        m_services.Shutdown();
        handled.stopDaemon = true;
        return ERROR_SUCCESS;

    case HostRequest::SessionCreate: {
        // Five fields go to LogOn in payload order, name last. Only the new session id comes back.
        if (!ReadAll(in, text(text1), text(text2), boolean(flag), text(text3), text(name)))
            return ERROR_INVALID_PARAMETER;
        plat::wts::SessionDetails session;
        const DWORD error = m_sessionEvents.LogOn(text1, text2, flag, text3, name, session);
        if (error != ERROR_SUCCESS)
            return error;
        out.PutU32(session.sessionId);
        return ERROR_SUCCESS;
    }
    case HostRequest::SessionLogoff:
        if (!ReadAll(in, u32(u1)))
            return ERROR_INVALID_PARAMETER;
        // LogoffSession refuses session 0 with ERROR_ACCESS_DENIED.
        return LogoffSession(u1);
    case HostRequest::SessionLock: {
        // The flag is the new locked state; Unlock in LsaRequests passes false to the same call.
        if (!ReadAll(in, u32(u1), boolean(flag)))
            return ERROR_INVALID_PARAMETER;
        return m_sessionEvents.SetLocked(u1, flag);
    }
    case HostRequest::SessionList: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto sessions = m_sessions.List();
        out.PutU32(static_cast<std::uint32_t>(sessions.size()));
        for (const auto& session : sessions)
            plat::host::PutSession(out, session);
        return ERROR_SUCCESS;
    }
    case HostRequest::ExitWindows:
        // The three numbers are the exit flags, the reason and the calling session, in
        // ExitWindows's parameter order.
        if (!ReadAll(in, u32(u1), u32(u2), u32(u3)))
            return ERROR_INVALID_PARAMETER;
        return ExitWindows(u1, u2, u3, handled);
    case HostRequest::ExitRequestQuery: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto request = m_sessions.LastExitRequest();
        // Reply holds whether an exit was recorded, then its flags, reason and time as recorded by
        // ExitWindows.
        out.PutBool(request.requested).PutU32(request.flags).PutU32(request.reason).PutI64(request.time);
        return ERROR_SUCCESS;
    }
    case HostRequest::ConsoleSession:
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        out.PutU32(m_sessions.ConsoleSession());
        return ERROR_SUCCESS;

    case HostRequest::DeviceArrive:
    case HostRequest::DeviceRemove: {
        GUID interfaceClass{};
        // text1 is the device class and name is the device. A class with no interface GUID makes
        // the request invalid before the table is touched.
        if (!ReadAll(in, text(text1), text(name)))
            return ERROR_INVALID_PARAMETER;
        if (!plat::dev::InterfaceClassOf(text1, interfaceClass))
            return ERROR_INVALID_PARAMETER;
        // The class is lowercased for the device table, so "USB" and "usb" reach it alike.
        const std::u16string deviceClass = plat::text::ToLower(text1);
        const bool arrival = static_cast<HostRequest>(kind) == HostRequest::DeviceArrive;
        plat::dev::DeviceInfo device;
        const DWORD error = arrival ? m_devices.Arrive(deviceClass, name, device)
                                    : m_devices.Remove(deviceClass, name, device);
        if (error != ERROR_SUCCESS)
            return error;
        // Services are told only after the table accepted the change. The broadcast uses the name
        // the table reported in device, not the name that was sent.
        const DWORD notified = m_services.BroadcastDeviceEvent(
            arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, interfaceClass, device.name);
        HostLog("device {} {}: {} service(s) notified", Utf8(device.name), arrival ? "arrived" : "removed",
                notified);
        // Reply is the device record followed by the number of services notified.
        plat::host::PutDevice(out, device).PutU32(notified);
        return ERROR_SUCCESS;
    }
    case HostRequest::DeviceList: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto devices = m_devices.List();
        out.PutU32(static_cast<std::uint32_t>(devices.size()));
        for (const auto& device : devices)
            plat::host::PutDevice(out, device);
        return ERROR_SUCCESS;
    }

    case HostRequest::MediaInsert: {
        plat::media::Reader reader{};
        plat::media::MediumId id{};
        // The payload is the reader kind, the slot number, the medium id and one more number, all
        // handed to Insert unchanged.
        if (!ReadAll(
                in, [&](HostMessageReader& r) { return plat::host::GetMediumReader(r, reader); }, u32(u1),
                [&](HostMessageReader& r) { return plat::host::GetMediumId(r, id); }, u32(u2)))
            return ERROR_INVALID_PARAMETER;
        const DWORD error = m_media.Insert(reader, u1, id, u2);
        if (error == ERROR_SUCCESS)
            HostLog("medium {} inserted into {} {}", plat::media::MediumIdText(id),
                    reader == plat::media::Reader::Usb ? "USB slot" : "IC-card reader", u1);
        return error;
    }
    case HostRequest::MediaRemove: {
        plat::media::Reader reader{};
        if (!ReadAll(
                in, [&](HostMessageReader& r) { return plat::host::GetMediumReader(r, reader); }, u32(u1)))
            return ERROR_INVALID_PARAMETER;
        plat::media::MediumInfo removed;
        // Remove fills removed with the medium taken out, which is logged and sent back. On
        // failure nothing follows the error.
        const DWORD error = m_media.Remove(reader, u1, removed);
        if (error != ERROR_SUCCESS)
            return error;
        HostLog("medium {} removed from {} {}", plat::media::MediumIdText(removed.id),
                reader == plat::media::Reader::Usb ? "USB slot" : "IC-card reader", u1);
        plat::host::PutMedium(out, removed);
        return ERROR_SUCCESS;
    }
    case HostRequest::MediaList: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto media = m_media.List();
        out.PutU32(static_cast<std::uint32_t>(media.size()));
        for (const auto& medium : media)
            plat::host::PutMedium(out, medium);
        return ERROR_SUCCESS;
    }

    case HostRequest::LsaLogonUser:
    case HostRequest::LsaChangePassword:
    case HostRequest::LsaLookupPackage:
    case HostRequest::LsaSubmitLogon:
    case HostRequest::LsaDomainTrusts:
    case HostRequest::LsaAccountAdd:
    case HostRequest::LsaAccountDelete:
    case HostRequest::LsaAccountPassword:
    case HostRequest::LsaAccountFlags:
    case HostRequest::LsaAccountList:
    case HostRequest::LsaTrustAdd:
    case HostRequest::LsaTrustRemove:
        // The reader is passed on unread; LsaRequests checks each kind's fields itself.
        return m_lsa.Dispatch(kind, in, out);

    case HostRequest::FpuAttach:
    case HostRequest::FpuDetach:
        if (!ReadAll(in, text(name)))
            return ERROR_INVALID_PARAMETER;
        // Attach and detach share one path, told apart by the request kind.
        return ChangeFingerprintUnit(static_cast<HostRequest>(kind) == HostRequest::FpuAttach, name, out);
    case HostRequest::FpuFail: {
        plat::fpu::CaptureAnswer answer;
        std::uint32_t u4 = 0;
        // The four numbers arrive unsigned and are stored as signed answer fields, so 0xFFFFFFFF
        // becomes -1.
        if (!ReadAll(in, text(name), u32(u1), u32(u2), u32(u3), u32(u4)))
            return ERROR_INVALID_PARAMETER;
        answer.result = static_cast<std::int32_t>(u1);
        answer.coreErrorNo = static_cast<std::int32_t>(u2);
        answer.coreErrorNoDetail1 = static_cast<std::int32_t>(u3);
        answer.coreErrorNoDetail2 = static_cast<std::int32_t>(u4);
        // The fingerprint table keys units by UTF-8 names, so the UTF-16 name is converted here,
        // as in every Fpu case.
        const DWORD error = m_fingerprintUnits.SetCaptureAnswer(plat::text::ToUtf8(name), answer);
        if (error == ERROR_SUCCESS)
            HostLog("fingerprint unit {}: captures answer {} core {} detail {} {}", Utf8(name), answer.result,
                    answer.coreErrorNo, answer.coreErrorNoDetail1, answer.coreErrorNoDetail2);
        return error;
    }
    case HostRequest::FpuList: {
        if (!in.AtEnd())
            return ERROR_INVALID_PARAMETER;
        const auto units = m_fingerprintUnits.List();
        out.PutU32(static_cast<std::uint32_t>(units.size()));
        // Each unit's name is converted back to UTF-16, and its signed answer fields are cast to
        // unsigned, so -1 travels as 0xFFFFFFFF.
        for (const auto& unit : units)
            out.PutText(plat::text::FromUtf8(unit.name))
                .PutU32(static_cast<std::uint32_t>(unit.answer.result))
                .PutU32(static_cast<std::uint32_t>(unit.answer.coreErrorNo))
                .PutU32(static_cast<std::uint32_t>(unit.answer.coreErrorNoDetail1))
                .PutU32(static_cast<std::uint32_t>(unit.answer.coreErrorNoDetail2));
        return ERROR_SUCCESS;
    }
    case HostRequest::FpuCapture: {
        if (!ReadAll(in, text(name)))
            return ERROR_INVALID_PARAMETER;
        plat::fpu::CaptureAnswer answer;
        // On a failed capture only the error goes back, with no answer fields.
        const DWORD error = m_fingerprintUnits.Capture(plat::text::ToUtf8(name), answer);
        if (error != ERROR_SUCCESS)
            return error;
        out.PutU32(static_cast<std::uint32_t>(answer.result))
            .PutU32(static_cast<std::uint32_t>(answer.coreErrorNo))
            .PutU32(static_cast<std::uint32_t>(answer.coreErrorNoDetail1))
            .PutU32(static_cast<std::uint32_t>(answer.coreErrorNoDetail2));
        return ERROR_SUCCESS;
    }
    }
    // Any kind not handled above, including numbers outside HostRequest, reaches here.
    return ERROR_INVALID_FUNCTION;
}

DWORD HostRequestHandler::ChangeFingerprintUnit(bool attach, const std::u16string& name, HostMessageWriter& out) {
    const std::string unitName = plat::text::ToUtf8(name);
    // Detach may report the name under which the unit was attached. That name then replaces the
    // given one for the device table, the broadcast and the log, while attach keeps the given
    // name.
    std::string attachedName = unitName;
    DWORD error = attach ? m_fingerprintUnits.Attach(unitName) : m_fingerprintUnits.Detach(unitName, attachedName);
    if (error != ERROR_SUCCESS)
        return error;
    // The unit is a USB device of the machine: the device table and the
    // services registered for USB device interfaces hear of it.
    plat::dev::DeviceInfo device;
    const std::u16string deviceName = plat::text::FromUtf8(attachedName);
    // A refusal by the device table is only logged. The services are still notified and the
    // request still succeeds.
    error = attach ? m_devices.Arrive(u"usb", deviceName, device) : m_devices.Remove(u"usb", deviceName, device);
    if (error != ERROR_SUCCESS)
        HostLog("fingerprint unit {}: the device table refused it ({})", attachedName, error);
    const DWORD notified = m_services.BroadcastDeviceEvent(attach ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                                                           GUID_DEVINTERFACE_USB_DEVICE, deviceName);
    HostLog("fingerprint unit {} {}: {} service(s) notified", attachedName, attach ? "attached" : "detached",
            notified);
    // The reply carries only the count of services notified.
    out.PutU32(notified);
    return ERROR_SUCCESS;
}

DWORD HostRequestHandler::LogoffSession(DWORD sessionId) {
    plat::wts::SessionDetails session;
    // Session 0 can never be logged off.
    if (sessionId == 0)
        return ERROR_ACCESS_DENIED;
    // The session details are read first so the log line can still name the user after the session
    // is removed.
    if (const DWORD error = m_sessions.Get(sessionId, session); error != ERROR_SUCCESS)
        return error;
    // The services hear of the logoff while the session still exists.
    m_services.BroadcastSessionChange(WTS_SESSION_LOGOFF, sessionId);
    const DWORD error = m_sessions.Remove(sessionId);
    if (error == ERROR_SUCCESS)
        HostLog("session {}: {}\\{} logged off", sessionId, Utf8(session.domainName), Utf8(session.userName));
    // If the session disappeared between Get and Remove, the logoff counts as done.
    return error == plat::wts::ERROR_CTX_WINSTATION_NOT_FOUND ? ERROR_SUCCESS : error; // gone meanwhile
}

DWORD HostRequestHandler::LogoffAllSessions() {
    DWORD result = ERROR_SUCCESS;
    // Every user session is tried even after a failure. The last failing error is returned, or
    // ERROR_SUCCESS if none failed.
    for (const DWORD id : m_sessions.UserSessionIds())
        if (const DWORD error = LogoffSession(id); error != ERROR_SUCCESS)
            result = error;
    return result;
}

DWORD HostRequestHandler::ExitWindows(UINT flags, DWORD reason, DWORD callerSession, HandledRequest& handled) {
    if ((flags & kExitKindMask) == 0) {
        HostLog("ExitWindowsEx: log off (flags {:#x}) from session {}", flags, callerSession);
        // For a plain logoff, caller session 0 logs off every user session; otherwise only the
        // caller's own session is logged off.
        return callerSession == 0 ? LogoffAllSessions() : LogoffSession(callerSession);
    }
    HostLog("ExitWindowsEx: shutdown or restart requested (flags {:#x}, reason {:#x})", flags, reason);
    // The recorded request is what ExitRequestQuery later reports.
    m_sessions.RecordExitRequest(flags, reason);
    // A restart is carried out; a shutdown or power-off is only recorded.
    handled.rebootMachine = (flags & plat::wts::EWX_REBOOT) != 0;
    // Shutdown and restart both log off every user session, and that logoff's error becomes the
    // request's result.
    return LogoffAllSessions();
}

} // namespace zevahost
