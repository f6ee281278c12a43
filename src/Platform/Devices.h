// Devices of the machine: the host daemon's device table and the device events
// it sends to services. A device arriving or being removed is delivered as
// SERVICE_CONTROL_DEVICEEVENT (DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE)
// to every running service that registered for its interface class with
// plat::svc::RegisterDeviceNotification. These calls are the machine's own
// (what plugging a device in or pulling it out does); product code receives the
// events and never calls them. They need the daemon (RPC_S_INVALID_BINDING
// without it).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::dev {

struct DeviceInfo {
    long long deviceId = 0;
    std::u16string deviceClass; // "usb"
    std::u16string name;
    std::time_t arrived = 0;
};

// The interface class of a device class name ("usb", any case); false with
// ERROR_INVALID_PARAMETER for a class this machine does not know.
bool InterfaceClassOf(std::u16string_view deviceClass, GUID& interfaceClass);

// Adds a device (an empty name gives "<CLASS> Device <n>") and notifies the
// services; `notified` receives the number of services the event reached.
bool ArriveDevice(std::u16string_view deviceClass, std::u16string_view name, DeviceInfo& device,
                  DWORD& notified);
// Removes the named device, or without a name the device of that class that
// arrived last, and notifies the services. A device the table does not know
// (one present before the machine booted) is still announced as removed, with
// the given name or "<CLASS> Device".
bool RemoveDevice(std::u16string_view deviceClass, std::u16string_view name, DeviceInfo& device,
                  DWORD& notified);
bool ListDevices(std::vector<DeviceInfo>& devices);

} // namespace plat::dev
