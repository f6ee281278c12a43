/*
 * Implements the service manager calls in two places. A service's configuration lives in the
 * registry under HKLM\SYSTEM\CurrentControlSet\Services\<name>, and its running state belongs to
 * the host daemon, reached through HostClient calls. An ScHandle records only whether it is the
 * manager or a service, plus the service's name, and each service call reopens the key by that
 * name. The calls that run inside a service (dispatcher, control handler, status and device
 * notifications) pass through to the HostServiceDispatcher singleton.
 */
#include "Platform/Services.h"

#include <cstring>

#include "Platform/HostClient.h"
#include "Platform/HostServiceDispatcher.h"
#include "Platform/HostWire.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace plat::svc {

namespace {

constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr std::size_t kMaxServiceNameChars = 256;
// Five little-endian 32-bit fields precede the action pairs in the FailureActions value: 5 × 4 =
// 20 bytes.
constexpr std::size_t kFailureHeaderSize = 20;
// Starting a service may wait on the daemon for 300000 ms, five minutes, instead of the default
// call timeout.
constexpr DWORD kStartCallTimeoutMs = 300000;

std::u16string ServiceKeyPath(std::u16string_view name) {
    return std::u16string(kServicesKey) + std::u16string(name);
}

bool IsValidServiceName(std::u16string_view name) {
    // A slash or backslash would reach into a deeper key path, so such names are refused, as are
    // empty names and names over 256 code units.
    return !name.empty() && name.size() <= kMaxServiceNameChars &&
           name.find_first_of(u"\\/") == std::u16string_view::npos;
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Opens the key of an existing service: one that has an ImagePath.
LONG OpenServiceKey(std::u16string_view name, reg::Key& key) {
    // Every failure, from a bad name to a missing ImagePath, reports ERROR_SERVICE_DOES_NOT_EXIST.
    // A key without ImagePath does not count as a service.
    if (!IsValidServiceName(name))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (key.Open(reg::Hive::LocalMachine, ServiceKeyPath(name)) != ERROR_SUCCESS)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    std::u16string imagePath;
    if (key.QueryString(u"ImagePath", imagePath) != ERROR_SUCCESS)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    return ERROR_SUCCESS;
}

bool IsMarkedForDelete(const reg::Key& key) {
    DWORD flag = 0;
    // A missing DeleteFlag value reads as not marked.
    return key.QueryDword(u"DeleteFlag", flag) == ERROR_SUCCESS && flag != 0;
}

LONG WriteConfig(reg::Key& key, const ServiceConfig& config) {
    // Each write runs only if the previous ones succeeded, so the first failure is the one
    // returned and the later values keep their old contents.
    LONG rc = key.SetDword(u"Type", config.dwServiceType);
    if (rc == ERROR_SUCCESS)
        rc = key.SetDword(u"Start", config.dwStartType);
    if (rc == ERROR_SUCCESS)
        rc = key.SetDword(u"ErrorControl", config.dwErrorControl);
    if (rc == ERROR_SUCCESS)
        rc = key.SetString(u"ImagePath", config.binaryPathName, reg::REG_EXPAND_SZ);
    if (rc == ERROR_SUCCESS)
        rc = key.SetString(u"ObjectName", config.serviceStartName);
    // An empty display name leaves any stored DisplayName as it was instead of clearing it.
    if (rc == ERROR_SUCCESS && !config.displayName.empty())
        rc = key.SetString(u"DisplayName", config.displayName);
    if (rc == ERROR_SUCCESS) {
        if (config.dependencies.empty()) {
            // Empty dependencies remove the value. A missing value already means none, so
            // ERROR_FILE_NOT_FOUND counts as success.
            rc = key.DeleteValue(u"DependOnService");
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
        } else {
            rc = key.SetMultiString(u"DependOnService", config.dependencies);
        }
    }
    return rc;
}

bool RequireService(const ScHandle& service) {
    if (!service.IsService())
        return Fail(ERROR_INVALID_HANDLE);
    return true;
}

// A call to the daemon about one service; no daemon gives `offlineError`.
bool CallAboutService(host::HostRequest request, const host::HostMessageWriter& message,
                      host::HostMessageReader& reply, DWORD offlineError,
                      DWORD timeoutMs = host::kDefaultCallTimeoutMs) {
    host::HostClient client;
    // Only the failure to connect is mapped to offlineError. A failed call returns false as Call
    // reported it.
    if (!client.Connect())
        return Fail(offlineError);
    return client.Call(request, message, reply, timeoutMs);
}

void PutLe32(std::vector<std::uint8_t>& out, DWORD value) {
    // Writes the lowest byte first, so 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu));
}

// There is no bounds check here; callers read only offsets that their size checks have covered.
DWORD GetLe32(const std::vector<std::uint8_t>& in, std::size_t offset) {
    DWORD value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<DWORD>(in[offset + i]) << (8 * i);
    return value;
}

} // namespace

std::u16string DeviceInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE* event) {
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name);
    // The size must exceed the name offset by more than one code unit; a null event or a smaller
    // one gives an empty name.
    if (!event || event->dbcc_size <= nameOffset + sizeof(WCHAR))
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(event);
    // The name is read only within dbcc_size and stops at its first zero unit. For example, a size
    // 7 bytes past the offset gives 3 units.
    const std::size_t units = (event->dbcc_size - nameOffset) / sizeof(WCHAR);
    std::u16string name;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t unit;
        // memcpy reads each unit without relying on its alignment.
        std::memcpy(&unit, bytes + nameOffset + i * sizeof(WCHAR), sizeof unit);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}

std::vector<std::uint8_t> EncodeFailureActions(const SERVICE_FAILURE_ACTIONS& actions) {
    std::vector<std::uint8_t> value;
    // The layout is the reset period, a reboot-message flag, a command flag, the action count and
    // an actions-present flag, then a type and a delay for each action. One action gives 20 + 8 =
    // 28 bytes. The message and command texts go to separate values.
    PutLe32(value, actions.dwResetPeriod);
    PutLe32(value, actions.lpRebootMsg.empty() ? 0 : 1);
    PutLe32(value, actions.lpCommand.empty() ? 0 : 1);
    PutLe32(value, static_cast<DWORD>(actions.actions.size()));
    PutLe32(value, actions.actions.empty() ? 0 : 1);
    for (const auto& action : actions.actions) {
        PutLe32(value, action.Type);
        PutLe32(value, action.Delay);
    }
    return value;
}

bool DecodeFailureActions(const std::vector<std::uint8_t>& value, SERVICE_FAILURE_ACTIONS& actions) {
    if (value.size() < kFailureHeaderSize)
        return Fail(ERROR_INVALID_PARAMETER);
    // The count at offset 12 is checked by division before anything is multiplied, so a huge count
    // cannot wrap. The value must then be exactly header plus 8 bytes per action: count 2 needs 36
    // bytes.
    const DWORD count = GetLe32(value, 12);
    if (count > (value.size() - kFailureHeaderSize) / 8 ||
        value.size() != kFailureHeaderSize + std::size_t{count} * 8)
        return Fail(ERROR_INVALID_PARAMETER);
    // Only the reset period and the pairs are read; the flags at offsets 4, 8 and 16 are ignored.
    actions.dwResetPeriod = GetLe32(value, 0);
    actions.actions.clear();
    for (DWORD i = 0; i < count; ++i) {
        const std::size_t at = kFailureHeaderSize + std::size_t{i} * 8;
        actions.actions.push_back(SC_ACTION{GetLe32(value, at), GetLe32(value, at + 4)});
    }
    return true;
}

ScHandle::~ScHandle() = default;
// The moved-from handle becomes Kind::None, so it fails every later check for a service or the
// manager.
ScHandle::ScHandle(ScHandle&& other) noexcept : m_kind(other.m_kind), m_name(std::move(other.m_name)) {
    other.m_kind = Kind::None;
}
ScHandle& ScHandle::operator=(ScHandle&& other) noexcept {
    m_kind = other.m_kind;
    m_name = std::move(other.m_name);
    other.m_kind = Kind::None;
    return *this;
}
// Nothing is released; closing only makes the handle invalid.
void ScHandle::Close() {
    m_kind = Kind::None;
    m_name.clear();
}
ScHandle ScHandle::ForManager() {
    ScHandle handle;
    handle.m_kind = Kind::Manager;
    return handle;
}
ScHandle ScHandle::ForService(std::u16string name) {
    ScHandle handle;
    handle.m_kind = Kind::Service;
    handle.m_name = std::move(name);
    return handle;
}

ScHandle OpenSCManager() {
    // A manager handle holds no state, so any number of them can exist at once.
    return ScHandle::ForManager();
}

ScHandle OpenService(const ScHandle& scm, std::u16string_view serviceName) {
    if (!scm.IsManager()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    reg::Key key;
    const LONG rc = OpenServiceKey(serviceName, key);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return {};
    }
    // Only the name is kept; each later call reopens the key by that name.
    return ScHandle::ForService(std::u16string(serviceName));
}

ScHandle CreateService(const ScHandle& scm, std::u16string_view serviceName, const ServiceConfig& config) {
    if (!scm.IsManager()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    if (!IsValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    if (config.binaryPathName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    reg::Key existing;
    // A service that is waiting to stop before it is deleted still exists, and reports
    // ERROR_SERVICE_MARKED_FOR_DELETE rather than ERROR_SERVICE_EXISTS.
    if (OpenServiceKey(serviceName, existing) == ERROR_SUCCESS) {
        SetLastError(IsMarkedForDelete(existing) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return {};
    }
    reg::Key key;
    LONG rc = key.Create(reg::Hive::LocalMachine, ServiceKeyPath(serviceName));
    if (rc == ERROR_SUCCESS)
        rc = WriteConfig(key, config);
    if (rc != ERROR_SUCCESS) {
        // A half-written key is removed again so that no partial service remains. The cleanup's
        // own result is ignored, and the first error is the one returned.
        reg::DeleteTree(reg::Hive::LocalMachine, ServiceKeyPath(serviceName));
        SetLastError(static_cast<DWORD>(rc));
        return {};
    }
    return ScHandle::ForService(std::u16string(serviceName));
}

bool DeleteService(const ScHandle& service) {
    if (!RequireService(service))
        return false;
    reg::Key key;
    if (const LONG rc = OpenServiceKey(service.ServiceName(), key); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    if (IsMarkedForDelete(key))
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    SERVICE_STATUS status;
    // A service whose status reads as not stopped is only flagged with DeleteFlag, and later calls
    // see it as marked. Otherwise its tree is removed now.
    if (QueryServiceStatus(service, status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (const LONG rc = key.SetDword(u"DeleteFlag", 1); rc != ERROR_SUCCESS)
            return Fail(static_cast<DWORD>(rc));
        return true;
    }
    // The key is closed first, so this process holds no open handle in the tree it deletes.
    key.Close();
    if (const LONG rc = reg::DeleteTree(reg::Hive::LocalMachine, ServiceKeyPath(service.ServiceName()));
        rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    return true;
}

bool QueryServiceConfig(const ScHandle& service, ServiceConfig& config) {
    if (!RequireService(service))
        return false;
    reg::Key key;
    if (const LONG rc = OpenServiceKey(service.ServiceName(), key); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    // Resetting first means a value missing from the key leaves its field at the default. The
    // query results are not checked.
    config = ServiceConfig{};
    key.QueryString(u"ImagePath", config.binaryPathName);
    key.QueryDword(u"Type", config.dwServiceType);
    key.QueryDword(u"Start", config.dwStartType);
    key.QueryDword(u"ErrorControl", config.dwErrorControl);
    key.QueryString(u"ObjectName", config.serviceStartName);
    key.QueryString(u"DisplayName", config.displayName);
    key.QueryMultiString(u"DependOnService", config.dependencies);
    return true;
}

bool ChangeServiceConfig(const ScHandle& service, const ServiceConfig& config) {
    if (!RequireService(service))
        return false;
    if (config.binaryPathName.empty())
        return Fail(ERROR_INVALID_PARAMETER);
    reg::Key key;
    if (const LONG rc = OpenServiceKey(service.ServiceName(), key); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    if (IsMarkedForDelete(key))
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (const LONG rc = WriteConfig(key, config); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    return true;
}

bool ChangeServiceFailureActions(const ScHandle& service, const SERVICE_FAILURE_ACTIONS& actions) {
    if (!RequireService(service))
        return false;
    reg::Key key;
    if (const LONG rc = OpenServiceKey(service.ServiceName(), key); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    LONG rc = key.SetBinary(u"FailureActions", EncodeFailureActions(actions));
    // Each text goes to its own value, and an empty text deletes it, with a missing value counting
    // as success. The loop stops at the first failure, after FailureActions has already been
    // written.
    for (const auto& [name, text] : {std::pair{u"RebootMessage", &actions.lpRebootMsg},
                                     std::pair{u"FailureCommand", &actions.lpCommand}}) {
        if (rc != ERROR_SUCCESS)
            break;
        if (text->empty()) {
            rc = key.DeleteValue(name);
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
        } else {
            rc = key.SetString(name, *text);
        }
    }
    if (rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    return true;
}

bool QueryServiceFailureActions(const ScHandle& service, SERVICE_FAILURE_ACTIONS& actions) {
    if (!RequireService(service))
        return false;
    reg::Key key;
    if (const LONG rc = OpenServiceKey(service.ServiceName(), key); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    actions = SERVICE_FAILURE_ACTIONS{};
    DWORD type = 0;
    std::vector<std::uint8_t> value;
    // A missing FailureActions value leaves the actions empty. A value of another type, or one
    // with a malformed layout, fails the whole query.
    if (key.QueryValue(u"FailureActions", type, value) == ERROR_SUCCESS) {
        if (type != reg::REG_BINARY || !DecodeFailureActions(value, actions))
            return Fail(ERROR_INVALID_PARAMETER);
    }
    key.QueryString(u"RebootMessage", actions.lpRebootMsg);
    key.QueryString(u"FailureCommand", actions.lpCommand);
    return true;
}

bool StartService(const ScHandle& service, const std::vector<std::u16string>& args) {
    if (!RequireService(service))
        return false;
    host::HostMessageWriter message;
    message.PutText(service.ServiceName()).PutTextList(args);
    host::HostMessageReader reply;
    return CallAboutService(host::HostRequest::ServiceStart, message, reply, RPC_S_SERVER_UNAVAILABLE,
                            kStartCallTimeoutMs);
}

bool ControlService(const ScHandle& service, DWORD control, SERVICE_STATUS& status) {
    if (!RequireService(service))
        return false;
    host::HostMessageWriter message;
    message.PutText(service.ServiceName()).PutU32(control);
    host::HostMessageReader reply;
    // With no daemon nothing runs, so control reports ERROR_SERVICE_NOT_ACTIVE, whereas
    // StartService reports the daemon as unavailable.
    if (!CallAboutService(host::HostRequest::ServiceControl, message, reply, ERROR_SERVICE_NOT_ACTIVE))
        return false;
    // A reply that does not decode as a status is reported as RPC_S_CALL_FAILED.
    if (!host::GetServiceStatus(reply, status))
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

bool QueryServiceStatus(const ScHandle& service, SERVICE_STATUS& status) {
    if (!RequireService(service))
        return false;
    host::HostClient client;
    if (!client.Connect()) {
        // No daemon: nothing runs.
        status = SERVICE_STATUS{};
        // Only Type is filled in from the registry; every other field, the current state included,
        // stays zero.
        reg::Key key;
        if (OpenServiceKey(service.ServiceName(), key) == ERROR_SUCCESS)
            key.QueryDword(u"Type", status.dwServiceType);
        return true;
    }
    host::HostMessageWriter message;
    message.PutText(service.ServiceName());
    host::HostMessageReader reply;
    if (!client.Call(host::HostRequest::ServiceQuery, message, reply))
        return false;
    if (!host::GetServiceStatus(reply, status))
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

bool WaitServiceState(const ScHandle& service, DWORD state, DWORD timeoutMs, SERVICE_STATUS& status) {
    if (!RequireService(service))
        return false;
    host::HostClient client;
    if (!client.Connect()) {
        if (!QueryServiceStatus(service, status))
            return false;
        // Without a daemon the state cannot change, so the wait succeeds at once if the state
        // already holds and fails otherwise.
        return status.dwCurrentState == state ? true : Fail(RPC_S_SERVER_UNAVAILABLE);
    }
    const DWORD scaled = time::ScaleMs(timeoutMs);
    host::HostMessageWriter message;
    message.PutText(service.ServiceName()).PutU32(state).PutU32(scaled);
    host::HostMessageReader reply;
    // The call gets 30 seconds beyond the scaled wait, so the daemon's own answer arrives before
    // the call's limit. For example, 5000 ms gives 35000 ms, and values within 30000 of INFINITE
    // wait without limit.
    const DWORD callLimit = scaled == INFINITE || scaled > INFINITE - 30000 ? INFINITE : scaled + 30000;
    const bool reached = client.Call(host::HostRequest::ServiceWait, message, reply, callLimit);
    // The last error is read right away, before later calls can overwrite it.
    const DWORD error = GetLastError();
    // A timed-out call still goes on to decode the reply, so status receives whatever state the
    // reply holds; any other failure returns false directly.
    if (!reached && error != ERROR_TIMEOUT)
        return false;
    if (!host::GetServiceStatus(reply, status))
        return Fail(reached ? host::RPC_S_CALL_FAILED : error);
    // When a reply decodes after a timeout, the call still reports ERROR_TIMEOUT, with status
    // filled in.
    return reached ? true : Fail(ERROR_TIMEOUT);
}

bool TerminateService(const ScHandle& service) {
    if (!RequireService(service))
        return false;
    host::HostMessageWriter message;
    message.PutText(service.ServiceName());
    host::HostMessageReader reply;
    return CallAboutService(host::HostRequest::ServiceTerminate, message, reply, ERROR_SERVICE_NOT_ACTIVE);
}

bool RunServiceDispatcher(std::u16string_view serviceName, const ServiceMainFunction& serviceMain) {
    return HostServiceDispatcher::Instance().Run(serviceName, serviceMain);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(std::u16string_view serviceName,
                                                   LPHANDLER_FUNCTION_EX handler, void* context) {
    return HostServiceDispatcher::Instance().RegisterHandler(serviceName, handler, context);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(const char* serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    void* context) {
    if (!serviceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name;
    // The narrow name is converted from the ANSI code page, and the wide call then registers it.
    if (!text::MultiByteToWide(CP_ACP, serviceName, name))
        return nullptr;
    return RegisterServiceCtrlHandlerEx(name, handler, context);
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
    return HostServiceDispatcher::Instance().SetStatus(handle, status);
}

HDEVNOTIFY RegisterDeviceNotification(SERVICE_STATUS_HANDLE recipient,
                                      const DEV_BROADCAST_DEVICEINTERFACE& filter, DWORD flags) {
    return HostServiceDispatcher::Instance().RegisterDeviceNotification(recipient, filter, flags);
}

bool UnregisterDeviceNotification(HDEVNOTIFY handle) {
    return HostServiceDispatcher::Instance().UnregisterDeviceNotification(handle);
}

void RegisterBuiltinServiceModule() {
    // Only the narrow registration is exposed under the advapi32.dll name, for modules that look
    // it up there.
    RegisterBuiltinModule(u"advapi32.dll", {{"RegisterServiceCtrlHandlerExA",
                                             reinterpret_cast<FARPROC>(&RegisterServiceCtrlHandlerExA)}});
}

} // namespace plat::svc
