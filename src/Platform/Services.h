// The service manager of the machine.
//
// The service database lives in the registry, one key per service under
// HKLM\SYSTEM\CurrentControlSet\Services\<name> with the values ImagePath,
// Start, Type, ErrorControl, ObjectName, DisplayName, DependOnService and
// FailureActions, so creating, opening and deleting services works with or
// without the host daemon. Everything that runs (start, controls, status,
// restart after a failure) is the daemon's work, reached over run/host.sock.
//
// Two sides:
// - the manager side (OpenSCManager, CreateService, StartService, ...), used by
//   installers, monitors and tools;
// - the service side (RunServiceDispatcher, RegisterServiceCtrlHandlerEx,
//   SetServiceStatus), used by a program that the daemon started as a service.
//
// Every function that returns bool or a null handle sets the last error.
//
// Behaviour worth knowing:
// - StartService returns once the service process has connected back through
//   RunServiceDispatcher and its ServiceMain runs (state START_PENDING or later);
//   it starts stopped dependencies first. A process that does not connect within
//   the time limit gives ERROR_SERVICE_REQUEST_TIMEOUT, a program that cannot be
//   run ERROR_FILE_NOT_FOUND, one that exits first ERROR_PROCESS_ABORTED.
// - ControlService returns after the service's HandlerEx returned (time limit
//   30 s, scaled by the process's time scale), with the status as it is then.
//   A control the service does not list in dwControlsAccepted is refused with
//   ERROR_INVALID_SERVICE_CONTROL and never reaches the handler; a service in a
//   pending state refuses with ERROR_SERVICE_CANNOT_ACCEPT_CTRL; a stopped one
//   gives ERROR_SERVICE_NOT_ACTIVE. INTERROGATE and user controls (128-255) are
//   always delivered to a running service.
// - Session changes and device events are sent by the daemon itself: session
//   changes to every running service that accepts SERVICE_ACCEPT_SESSIONCHANGE,
//   device events to services that called RegisterDeviceNotification.
// - A service process that ends without having reported SERVICE_STOPPED has
//   failed: its state becomes STOPPED with dwWin32ExitCode ERROR_PROCESS_ABORTED
//   and the service's failure actions run (see EncodeFailureActions).
// - At machine shutdown every running service is ended in reverse dependency
//   order: SERVICE_CONTROL_SHUTDOWN when it accepts shutdown, otherwise
//   SERVICE_CONTROL_STOP (delivered even when stop is not among the accepted
//   controls: the machine is going down and this is the service's one chance to
//   end in order); a service still running after 20 s (scaled) is killed.
// - Without a running daemon: QueryServiceStatus reports SERVICE_STOPPED (no
//   service runs), StartService fails with RPC_S_SERVER_UNAVAILABLE and
//   ControlService with ERROR_SERVICE_NOT_ACTIVE.
// - Dependencies on the machine's own services ("RPCSS", "EventLog",
//   "PlugPlay", "TermService", "SamSs") always hold; a dependency that is neither
//   one of those nor in the database fails the start with
//   ERROR_SERVICE_DEPENDENCY_DELETED.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::svc {

// Error numbers of the service manager beyond those of Types.h.
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_NO_THREAD = 1054;
constexpr DWORD ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_DEPENDENCY_DELETED = 1075;
constexpr DWORD ERROR_CIRCULAR_DEPENDENCY = 1059;

// Service types.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x1;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types (registry value "Start").
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

// Error control (registry value "ErrorControl"); recorded, not acted on.
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// States (dwCurrentState).
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;

// Accepted controls (dwControlsAccepted).
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;
constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80;

// Event types of SERVICE_CONTROL_SESSIONCHANGE; the event data is a
// WTSSESSION_NOTIFICATION.
constexpr DWORD WTS_CONSOLE_CONNECT = 1;
constexpr DWORD WTS_CONSOLE_DISCONNECT = 2;
constexpr DWORD WTS_REMOTE_CONNECT = 3;
constexpr DWORD WTS_REMOTE_DISCONNECT = 4;
constexpr DWORD WTS_SESSION_LOGON = 5;
constexpr DWORD WTS_SESSION_LOGOFF = 6;
constexpr DWORD WTS_SESSION_LOCK = 7;
constexpr DWORD WTS_SESSION_UNLOCK = 8;

struct WTSSESSION_NOTIFICATION {
    DWORD cbSize; // sizeof(WTSSESSION_NOTIFICATION)
    DWORD dwSessionId;
};
static_assert(sizeof(WTSSESSION_NOTIFICATION) == 8);

// Event types of SERVICE_CONTROL_DEVICEEVENT; the event data is a
// DEV_BROADCAST_DEVICEINTERFACE of dbcc_size bytes (see DeviceInterfaceName).
constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;

// Flags of RegisterDeviceNotification.
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x0;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x1;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x4;

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10u, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Filter of RegisterDeviceNotification and header of a device event. As a
// filter dbcc_size is sizeof (32) and dbcc_name is unused; in an event the
// zero-terminated device name runs past the end of the struct, dbcc_size
// covering all of it.
struct DEV_BROADCAST_DEVICEINTERFACE {
    DWORD dbcc_size;
    DWORD dbcc_devicetype; // DBT_DEVTYP_DEVICEINTERFACE
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE) == 32);

// The device name carried by a device event (empty for a filter or bad data).
std::u16string DeviceInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE* event);

struct SERVICE_STATUS {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwCurrentState = SERVICE_STOPPED;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

// Failure actions (ChangeServiceConfig2 with SERVICE_CONFIG_FAILURE_ACTIONS).
constexpr DWORD SC_ACTION_NONE = 0;
constexpr DWORD SC_ACTION_RESTART = 1;
constexpr DWORD SC_ACTION_REBOOT = 2;
constexpr DWORD SC_ACTION_RUN_COMMAND = 3;

struct SC_ACTION {
    DWORD Type = SC_ACTION_NONE;
    DWORD Delay = 0; // milliseconds
};

struct SERVICE_FAILURE_ACTIONS {
    DWORD dwResetPeriod = 0;        // seconds without failure after which the count starts again
    std::u16string lpRebootMsg;     // registry value "RebootMessage"
    std::u16string lpCommand;       // registry value "FailureCommand", run by SC_ACTION_RUN_COMMAND
    std::vector<SC_ACTION> actions; // the n-th failure takes actions[n-1], the last one repeats
};

// The registry value "FailureActions" (REG_BINARY) in the layout the platform
// stores: five little-endian DWORDs {reset period in seconds, reboot message
// present (0/1), command present (0/1), action count, actions present (0/1)}
// followed by `count` pairs of DWORDs {type, delay in ms}. Decoding refuses a
// value whose size does not match its count (false, ERROR_INVALID_PARAMETER).
// The texts are not part of the value (see SERVICE_FAILURE_ACTIONS).
std::vector<std::uint8_t> EncodeFailureActions(const SERVICE_FAILURE_ACTIONS& actions);
bool DecodeFailureActions(const std::vector<std::uint8_t>& value, SERVICE_FAILURE_ACTIONS& actions);

// Configuration of a service, as stored in its registry key.
struct ServiceConfig {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwStartType = SERVICE_DEMAND_START;
    DWORD dwErrorControl = SERVICE_ERROR_NORMAL;
    // Command line of the program: a path of the machine, quoted when it holds
    // spaces, then arguments, split as the platform splits a command line. A
    // path ending in ".exe" that does not exist is also tried without it.
    std::u16string binaryPathName;
    std::vector<std::u16string> dependencies;         // DependOnService
    std::u16string serviceStartName = u"LocalSystem"; // ObjectName
    std::u16string displayName;
};

// An open handle to the service manager or to one service. Closing is
// destruction (CloseServiceHandle).
class ScHandle {
public:
    ScHandle() = default;
    ~ScHandle();
    ScHandle(ScHandle&& other) noexcept;
    ScHandle& operator=(ScHandle&& other) noexcept;
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    explicit operator bool() const { return m_kind != Kind::None; }
    bool IsManager() const { return m_kind == Kind::Manager; }
    bool IsService() const { return m_kind == Kind::Service; }
    // The service's name as stored in the database (empty for the manager).
    const std::u16string& ServiceName() const { return m_name; }
    void Close();

    static ScHandle ForManager();
    static ScHandle ForService(std::u16string name);

private:
    enum class Kind { None, Manager, Service };
    Kind m_kind = Kind::None;
    std::u16string m_name;
};

// Manager side. Access rights are not modelled: every caller has full access.
ScHandle OpenSCManager();
// ERROR_SERVICE_DOES_NOT_EXIST (1060) when there is no such service,
// ERROR_INVALID_HANDLE when scm is not a manager handle.
ScHandle OpenService(const ScHandle& scm, std::u16string_view serviceName);
// ERROR_SERVICE_EXISTS (1073) when it exists, ERROR_SERVICE_MARKED_FOR_DELETE
// (1072) while a deleted service still runs, ERROR_INVALID_NAME for an empty
// name or one with '\' or '/'.
ScHandle CreateService(const ScHandle& scm, std::u16string_view serviceName, const ServiceConfig& config);
// A stopped service is removed from the database at once; a running one is
// marked (registry value "DeleteFlag" 1) and removed when it stops.
bool DeleteService(const ScHandle& service);
bool QueryServiceConfig(const ScHandle& service, ServiceConfig& config);
bool ChangeServiceConfig(const ScHandle& service, const ServiceConfig& config);
bool ChangeServiceFailureActions(const ScHandle& service, const SERVICE_FAILURE_ACTIONS& actions);
// No failure actions stored gives an empty action list and true.
bool QueryServiceFailureActions(const ScHandle& service, SERVICE_FAILURE_ACTIONS& actions);

// ERROR_SERVICE_ALREADY_RUNNING (1056), ERROR_SERVICE_DISABLED (1058), see above
// for the others. The arguments reach ServiceMain after the service's name.
bool StartService(const ScHandle& service, const std::vector<std::u16string>& args = {});
bool ControlService(const ScHandle& service, DWORD control, SERVICE_STATUS& status);
bool QueryServiceStatus(const ScHandle& service, SERVICE_STATUS& status);
// Waits until the service's state equals `state`, or until the time limit
// (scaled). False with ERROR_TIMEOUT when it did not get there; status is the
// last one seen either way.
bool WaitServiceState(const ScHandle& service, DWORD state, DWORD timeoutMs, SERVICE_STATUS& status);
// Ends the service's process at once (SIGKILL) without running its failure
// actions: the administrator's last resort when a service does not accept stop.
// A restart the failure actions scheduled (the service crashed and waits for
// its restart delay) is cancelled too; ERROR_SERVICE_NOT_ACTIVE when neither
// a process nor a restart was there.
bool TerminateService(const ScHandle& service);

// Service side.
using SERVICE_STATUS_HANDLE = struct ServiceStatusHandleTag*;
using HDEVNOTIFY = struct DeviceNotifyTag*;

// HandlerEx(control, eventType, eventData, context); the result goes back to
// the sender (NO_ERROR is the usual answer). Runs on the dispatcher's thread.
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);
// ServiceMain receives the service's name followed by the start arguments.
using ServiceMainFunction = std::function<void(const std::vector<std::u16string>& args)>;

// Connects the calling process to the service manager as the dispatcher of the
// named service and runs ServiceMain on a new thread, while the calling thread
// delivers controls to the registered handler. Returns when the service has
// reported SERVICE_STOPPED and ServiceMain has returned (true), or when the
// daemon goes away (true). A process the daemon did not start as a service
// (no ZEVA_SERVICE_NAME in its environment, or no daemon to connect to) gets
// false with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) at once, which
// tells a program to run in the foreground instead.
bool RunServiceDispatcher(std::u16string_view serviceName, const ServiceMainFunction& serviceMain);

// Registers the control handler of the service running in this process; null
// with ERROR_SERVICE_DOES_NOT_EXIST outside a dispatcher or for another name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(std::u16string_view serviceName,
                                                   LPHANDLER_FUNCTION_EX handler, void* context);
// The same with a narrow name, with the signature the built-in module
// "advapi32.dll" exports as "RegisterServiceCtrlHandlerExA".
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(const char* serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    void* context);
using RegisterServiceCtrlHandlerExAFunction = SERVICE_STATUS_HANDLE (*)(const char*, LPHANDLER_FUNCTION_EX,
                                                                        void*);
// Reports the service's status to the daemon; returns once it is recorded.
// Reporting SERVICE_STOPPED lets RunServiceDispatcher return.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

// Asks for device-interface events (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE)
// of the filter's class, or of every class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES,
// delivered to the service's handler as SERVICE_CONTROL_DEVICEEVENT. Only
// DEVICE_NOTIFY_SERVICE_HANDLE is supported here. Null with the last error on
// failure (ERROR_INVALID_PARAMETER for a bad filter).
HDEVNOTIFY RegisterDeviceNotification(SERVICE_STATUS_HANDLE recipient,
                                      const DEV_BROADCAST_DEVICEINTERFACE& filter, DWORD flags);
bool UnregisterDeviceNotification(HDEVNOTIFY handle);

// Makes "advapi32.dll" with "RegisterServiceCtrlHandlerExA" loadable through
// plat::LoadLibrary. Called by RunServiceDispatcher; safe to call again.
void RegisterBuiltinServiceModule();

} // namespace plat::svc
