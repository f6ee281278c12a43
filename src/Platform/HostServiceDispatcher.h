// The service side of the service manager inside a service process: the
// connection to the daemon made by RunServiceDispatcher, the control loop that
// calls the registered HandlerEx, status reports and device notification
// registrations. One per process (a process hosts one service).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "Services.h"

namespace plat::svc {

struct ServiceStatusHandleTag {
    int reserved;
};
struct DeviceNotifyTag {
    long long registrationId;
};

class HostServiceDispatcher {
public:
    static HostServiceDispatcher& Instance();

    bool Run(std::u16string_view serviceName, const ServiceMainFunction& serviceMain);
    SERVICE_STATUS_HANDLE RegisterHandler(std::u16string_view serviceName, LPHANDLER_FUNCTION_EX handler,
                                          void* context);
    bool SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);
    HDEVNOTIFY RegisterDeviceNotification(SERVICE_STATUS_HANDLE handle,
                                          const DEV_BROADCAST_DEVICEINTERFACE& filter, DWORD flags);
    bool UnregisterDeviceNotification(HDEVNOTIFY handle);

private:
    HostServiceDispatcher() = default;

    enum class LoopEnd { Stopped, HostGone };
    LoopEnd DeliverControls();
    void DeliverOneControl(const std::string& payload);
    bool ReportToHost(const SERVICE_STATUS& status);
    void MarkStopped();
    bool IsOurHandle(SERVICE_STATUS_HANDLE handle);

    std::mutex m_mutex;
    bool m_active = false;
    std::u16string m_name;
    int m_controlFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    bool m_stopped = false;
    bool m_mainReturned = false;
    LPHANDLER_FUNCTION_EX m_handler = nullptr;
    void* m_context = nullptr;
    std::set<DeviceNotifyTag*> m_notifications;
    ServiceStatusHandleTag m_statusHandle{0};
};

} // namespace plat::svc
