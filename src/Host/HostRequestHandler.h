// Decodes the requests that reach the daemon, carries them out on the service
// manager, the session and device tables and the media readers, and encodes the answers. It knows
// nothing about sockets: the daemon hands it a frame's kind and payload and
// sends back what it returns.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "AccountStore.h"
#include "DeviceTable.h"
#include "LsaRequests.h"
#include "FingerprintUnitTable.h"
#include "MediaReaders.h"
#include "Platform/HostMessageReader.h"
#include "Platform/HostMessageWriter.h"
#include "ServiceManager.h"
#include "SessionEvents.h"
#include "SessionTable.h"

namespace zevahost {

struct HandledRequest {
    std::string reply;            // payload of the answer frame
    std::u16string attachService; // set: the connection now belongs to this service's dispatcher
    bool stopDaemon = false;      // set: the daemon ends once the answer went out
    bool rebootMachine = false;   // set: the machine restarts once the answer went out
};

class HostRequestHandler {
public:
    HostRequestHandler(ServiceManager& services, SessionTable& sessions, DeviceTable& devices,
                       MediaReaders& media, AccountStore& accounts, FingerprintUnitTable& fingerprintUnits)
        : m_services(services), m_sessions(sessions), m_devices(devices), m_media(media),
          m_sessionEvents(services, sessions), m_lsa(accounts, sessions, m_sessionEvents),
          m_fingerprintUnits(fingerprintUnits) {}

    HandledRequest Handle(std::uint16_t kind, const std::string& payload, pid_t peerPid);

private:
    DWORD Dispatch(std::uint16_t kind, plat::host::HostMessageReader& request, pid_t peerPid,
                   plat::host::HostMessageWriter& out, HandledRequest& handled);
    DWORD LogoffSession(DWORD sessionId);
    DWORD LogoffAllSessions();
    DWORD ExitWindows(UINT flags, DWORD reason, DWORD callerSession, HandledRequest& handled);
    // A fingerprint unit plugged in or pulled out, announced as a USB device.
    DWORD ChangeFingerprintUnit(bool attach, const std::u16string& name, plat::host::HostMessageWriter& out);

    ServiceManager& m_services;
    SessionTable& m_sessions;
    DeviceTable& m_devices;
    MediaReaders& m_media;
    SessionEvents m_sessionEvents;
    LsaRequests m_lsa;
    FingerprintUnitTable& m_fingerprintUnits;
};

} // namespace zevahost
