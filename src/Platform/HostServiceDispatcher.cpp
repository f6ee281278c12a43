/*
 * Runs one service inside its process. Run attaches to the daemon with ServiceAttach, keeps that
 * connection as the control channel, starts ServiceMain on a thread of its own, then loops in
 * DeliverControls on the calling thread. Each control frame is decoded and passed to the HandlerEx
 * set by RegisterHandler, and the handler's result is sent back with the frame's sequence number.
 * Status reports and device registrations are separate CallHost requests. A STOPPED status sets
 * m_stopped and writes to a self-pipe, which wakes the poll so the loop ends; the state shared
 * between threads sits under m_mutex.
 */
#include "Platform/HostServiceDispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/HostClient.h"
#include "Platform/HostWire.h"
#include "Platform/LastError.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"

namespace plat::svc {

namespace {

// Each bounds a single wait: for the socket to take a reply, or for the rest of a control frame.
constexpr DWORD kReplyWriteTimeoutMs = 10000;
constexpr DWORD kFrameRestTimeoutMs = 10000;

// Sets the thread's last error and returns false, so a failure path is one return statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// The event data a handler receives, built from the frame's bytes in storage
// aligned for the platform structures.
class EventData {
public:
    EventData(DWORD control, const std::string& bytes) {
        if (bytes.empty())
            return;
        std::size_t size = bytes.size();
        // A device event shorter than the interface broadcast structure is padded with zeros to
        // its full size, so a handler reading its fields stays inside the buffer.
        if (control == SERVICE_CONTROL_DEVICEEVENT && size < sizeof(DEV_BROADCAST_DEVICEINTERFACE))
            size = sizeof(DEV_BROADCAST_DEVICEINTERFACE);
        // Whole 8-byte words give 8-byte alignment, and the extra word leaves at least one zero
        // byte past the data; both 16 and 20 bytes become 3 words (24 bytes).
        m_storage.assign(size / sizeof(std::uint64_t) + 1, 0);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(m_storage.data()));
        if (control == SERVICE_CONTROL_DEVICEEVENT) {
            // The size field never claims more than arrived.
            auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE*>(m_storage.data());
            header->dbcc_size = static_cast<DWORD>(bytes.size());
        }
    }
    // Null when the frame carried no event bytes, so the handler gets nullptr rather than an empty
    // buffer.
    void* Pointer() { return m_storage.empty() ? nullptr : m_storage.data(); }

private:
    std::vector<std::uint64_t> m_storage;
};

} // namespace

// A function-local static, created on first use, so there is one dispatcher per process.
HostServiceDispatcher& HostServiceDispatcher::Instance() {
    static HostServiceDispatcher dispatcher;
    return dispatcher;
}

bool HostServiceDispatcher::Run(std::u16string_view serviceName, const ServiceMainFunction& serviceMain) {
    RegisterBuiltinServiceModule();
    // The service name comes from the process environment, not from the argument; with no name or
    // no ServiceMain, the call fails as if the daemon could not be reached.
    const char* assigned = std::getenv("ZEVA_SERVICE_NAME");
    if (!assigned || !*assigned || !serviceMain)
        return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    const std::u16string name = text::FromUtf8(assigned);
    (void)serviceName; // a process of its own hosts the one service it was started as

    host::HostClient client;
    host::HostMessageWriter attach;
    // The reply to ServiceAttach carries the start arguments as a text list.
    attach.PutText(name).PutU32(GetCurrentProcessId());
    host::HostMessageReader reply;
    std::vector<std::u16string> args;
    if (!client.Connect() || !client.Call(host::HostRequest::ServiceAttach, attach, reply) ||
        !reply.GetTextList(args))
        return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The self-pipe lets MarkStopped, called from any thread, wake the poll in DeliverControls.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0)
        return Fail(ErrorFromErrno(errno));
    {
        std::lock_guard lock(m_mutex);
        // A second Run while one is active fails and closes the pipe it has just made.
        if (m_active) {
            close(wake[0]);
            close(wake[1]);
            return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        }
        m_active = true;
        m_name = name;
        m_controlFd = client.ReleaseFd();
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
        m_stopped = false;
        m_mainReturned = false;
    }

    // ServiceMain receives the service name as its first argument, followed by the start arguments
    // from the daemon.
    args.insert(args.begin(), name);
    std::thread mainThread([this, serviceMain, args] {
        serviceMain(args);
        bool reported = false;
        {
            std::lock_guard lock(m_mutex);
            m_mainReturned = true;
            // reported is true when SetStatus has already sent a STOPPED status.
            reported = m_stopped;
        }
        if (!reported) {
            // A ServiceMain that gives up without a last report leaves a service
            // that can never serve: end it as stopped.
            SERVICE_STATUS status;
            status.dwCurrentState = SERVICE_STOPPED;
            status.dwWin32ExitCode = ERROR_SERVICE_NO_THREAD;
            // This STOPPED report tells the daemon, and MarkStopped then wakes the control loop so
            // Run can go on to join this thread.
            ReportToHost(status);
            MarkStopped();
        }
    });

    const LoopEnd end = DeliverControls();
    bool mainReturned = false;
    {
        std::lock_guard lock(m_mutex);
        mainReturned = m_mainReturned;
    }
    // If the connection ends while ServiceMain is still running, joining would wait on a thread
    // that no manager controls any more, so the process exits at once with status 1.
    if (end == LoopEnd::HostGone && !mainReturned) {
        // The machine went away under a running service; the process goes with it.
        std::fprintf(stderr, "service %s: the service manager is gone, ending the process\n",
                     text::ToUtf8(name).c_str());
        std::fflush(stderr);
        _exit(1);
    }
    mainThread.join();

    // Cleanup runs under the lock, so RegisterHandler and IsOurHandle see either the live state or
    // m_active false, never closed descriptors with m_active still true.
    std::lock_guard lock(m_mutex);
    close(m_controlFd);
    close(m_wakeRead);
    close(m_wakeWrite);
    m_controlFd = m_wakeRead = m_wakeWrite = -1;
    m_handler = nullptr;
    m_context = nullptr;
    // Registrations the service never unregistered are freed here; only the local tags are
    // deleted, and no message goes to the daemon.
    for (auto* notification : m_notifications)
        delete notification;
    m_notifications.clear();
    m_active = false;
    return true;
}

HostServiceDispatcher::LoopEnd HostServiceDispatcher::DeliverControls() {
    for (;;) {
        // Waits with no timeout on both the control socket and the wake pipe.
        pollfd fds[2] = {{m_controlFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LoopEnd::HostGone;
        // The wake pipe is checked first, so once STOPPED has been marked, control frames still
        // pending are not delivered.
        if (fds[1].revents & POLLIN)
            return LoopEnd::Stopped;
        // POLLHUP and POLLERR fall through to ReadFrame, which is where the end of the connection
        // gets noticed.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        std::uint16_t kind = 0;
        std::string payload;
        // A failed read or a frame of another kind ends the loop; it counts as a normal stop when
        // STOPPED was already reported, and as the host being gone otherwise.
        if (host::ReadFrame(m_controlFd, kind, payload, kFrameRestTimeoutMs) != host::FrameResult::Ok ||
            kind != host::kControlKind) {
            std::lock_guard lock(m_mutex);
            return m_stopped ? LoopEnd::Stopped : LoopEnd::HostGone;
        }
        DeliverOneControl(payload);
    }
}

void HostServiceDispatcher::DeliverOneControl(const std::string& payload) {
    host::HostMessageReader reader(payload);
    std::uint32_t sequence = 0, control = 0, eventType = 0;
    std::string bytes;
    // A payload that does not decode exactly, with no bytes left over, still gets an answer:
    // ERROR_INVALID_PARAMETER with whatever sequence number was read, zero if none.
    DWORD result = ERROR_INVALID_PARAMETER;
    if (reader.GetU32(sequence) && reader.GetU32(control) && reader.GetU32(eventType) &&
        reader.GetBytes(bytes) && reader.AtEnd()) {
        LPHANDLER_FUNCTION_EX handler = nullptr;
        void* context = nullptr;
        {
            // Handler and context are copied under the lock and the handler is called outside it,
            // so a handler can call SetStatus or RegisterHandler without deadlocking on m_mutex.
            std::lock_guard lock(m_mutex);
            handler = m_handler;
            context = m_context;
        }
        if (handler) {
            EventData data(control, bytes);
            result = handler(control, eventType, data.Pointer(), context);
        } else {
            // A control that arrives before RegisterHandler is answered with a refusal rather than
            // left without a reply.
            result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        }
    }
    host::HostMessageWriter answer;
    answer.PutU32(sequence).PutU32(result);
    host::WriteFrame(m_controlFd, host::kReplyKind, answer.Data(), kReplyWriteTimeoutMs);
}

SERVICE_STATUS_HANDLE HostServiceDispatcher::RegisterHandler(std::u16string_view serviceName,
                                                             LPHANDLER_FUNCTION_EX handler, void* context) {
    std::lock_guard lock(m_mutex);
    // The name is matched without regard to case; a later call replaces the handler and context,
    // and every successful call returns the same handle, the address of m_statusHandle.
    if (!m_active || !handler || !text::EqualsNoCase(serviceName, m_name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    m_handler = handler;
    m_context = context;
    return &m_statusHandle;
}

// A handle is valid only while Run is active, because Run's cleanup clears m_active.
bool HostServiceDispatcher::IsOurHandle(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard lock(m_mutex);
    return m_active && handle == &m_statusHandle;
}

bool HostServiceDispatcher::SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
    if (!IsOurHandle(handle))
        return Fail(ERROR_INVALID_HANDLE);
    const bool reported = ReportToHost(status);
    // The error is taken right after the report, so the value returned is the report's error.
    const DWORD error = GetLastError();
    // A STOPPED status ends the control loop even when the report to the daemon failed.
    if (status.dwCurrentState == SERVICE_STOPPED)
        MarkStopped();
    return reported ? true : Fail(error);
}

bool HostServiceDispatcher::ReportToHost(const SERVICE_STATUS& status) {
    std::u16string name;
    {
        std::lock_guard lock(m_mutex);
        // The name is copied under the lock so the call to the daemon runs without holding it.
        name = m_name;
    }
    host::HostMessageWriter message;
    message.PutText(name).PutU32(GetCurrentProcessId());
    host::PutServiceStatus(message, status);
    host::HostMessageReader reply;
    return host::CallHost(host::HostRequest::ServiceStatus, message, reply);
}

void HostServiceDispatcher::MarkStopped() {
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    m_stopped = true;
    const char wake = 1;
    if (write(m_wakeWrite, &wake, 1) < 0) {
        // The pipe is ours and empty; a failed write only delays the loop's end
        // until the daemon closes the connection.
    }
}

HDEVNOTIFY HostServiceDispatcher::RegisterDeviceNotification(SERVICE_STATUS_HANDLE handle,
                                                             const DEV_BROADCAST_DEVICEINTERFACE& filter,
                                                             DWORD flags) {
    if (!IsOurHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Only service-handle notifications with a full device interface filter are accepted.
    if (!(flags & DEVICE_NOTIFY_SERVICE_HANDLE) || filter.dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE) ||
        filter.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name;
    {
        std::lock_guard lock(m_mutex);
        name = m_name;
    }
    host::HostMessageWriter message;
    // Only the class GUID and the all-classes flag are sent; no other filter field is passed to
    // the daemon.
    message.PutText(name)
        .PutU32(GetCurrentProcessId())
        .PutGuid(filter.dbcc_classguid)
        .PutBool((flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0);
    host::HostMessageReader reply;
    std::int64_t id = 0;
    if (!host::CallHost(host::HostRequest::ServiceDeviceRegister, message, reply))
        return nullptr;
    // A reply without the registration id counts as a failed call.
    if (!reply.GetI64(id)) {
        SetLastError(host::RPC_S_CALL_FAILED);
        return nullptr;
    }
    // The returned handle is this heap tag; m_notifications records it so Unregister can reject a
    // pointer the dispatcher did not hand out.
    auto* notification = new DeviceNotifyTag{id};
    std::lock_guard lock(m_mutex);
    m_notifications.insert(notification);
    return notification;
}

bool HostServiceDispatcher::UnregisterDeviceNotification(HDEVNOTIFY handle) {
    {
        std::lock_guard lock(m_mutex);
        // The tag is removed under the lock, so unregistering the same handle a second time fails
        // instead of freeing it twice.
        if (!handle || m_notifications.erase(handle) == 0)
            return Fail(ERROR_INVALID_HANDLE);
    }
    host::HostMessageWriter message;
    message.PutI64(handle->registrationId);
    // The tag is freed before the daemon call, so the handle is gone locally even if that call
    // fails.
    delete handle;
    host::HostMessageReader reply;
    return host::CallHost(host::HostRequest::ServiceDeviceUnregister, message, reply);
}

} // namespace plat::svc
