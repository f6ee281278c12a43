/*
 * Client side of the host daemon's device table: each call packs its arguments into a host
 * message, sends it with CallHost and unpacks the reply, leaving the cause of a failure in the
 * last-error value. Arrival and removal share one path. It first checks that the device class is
 * known, then sends the lowercased class and the name. The reply carries the device record
 * followed by the count of services notified. A reply that ends early or does not parse is
 * reported as RPC_S_CALL_FAILED.
 */
#include "Platform/Devices.h"

#include "Platform/HostClient.h"
#include "Platform/HostWire.h"
#include "Platform/LastError.h"
#include "Platform/Services.h"
#include "Platform/Text.h"

namespace plat::dev {

namespace {

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

bool ChangeDevice(host::HostRequest request, std::u16string_view deviceClass, std::u16string_view name,
                  DeviceInfo& device, DWORD& notified) {
    // The lookup only validates the class here; the GUID itself is not sent to the host.
    GUID interfaceClass;
    if (!InterfaceClassOf(deviceClass, interfaceClass))
        return false;
    host::HostMessageWriter message;
    message.PutText(text::ToLower(deviceClass)).PutText(name);
    host::HostMessageReader reply;
    if (!host::CallHost(request, message, reply))
        return false;
    if (!host::GetDevice(reply, device) || !reply.GetU32(notified))
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

} // namespace

bool InterfaceClassOf(std::u16string_view deviceClass, GUID& interfaceClass) {
    if (text::EqualsNoCase(deviceClass, u"usb")) {
        interfaceClass = svc::GUID_DEVINTERFACE_USB_DEVICE;
        return true;
    }
    return Fail(ERROR_INVALID_PARAMETER);
}

bool ArriveDevice(std::u16string_view deviceClass, std::u16string_view name, DeviceInfo& device,
                  DWORD& notified) {
    return ChangeDevice(host::HostRequest::DeviceArrive, deviceClass, name, device, notified);
}

bool RemoveDevice(std::u16string_view deviceClass, std::u16string_view name, DeviceInfo& device,
                  DWORD& notified) {
    return ChangeDevice(host::HostRequest::DeviceRemove, deviceClass, name, device, notified);
}

bool ListDevices(std::vector<DeviceInfo>& devices) {
    host::HostMessageReader reply;
    if (!host::CallHost(host::HostRequest::DeviceList, host::HostMessageWriter(), reply))
        return false;
    std::uint32_t count = 0;
    if (!reply.GetU32(count))
        return Fail(host::RPC_S_CALL_FAILED);
    // Cleared only after the count has parsed, so a failed call keeps the old list; a failure
    // inside the loop leaves a partial list.
    devices.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        DeviceInfo device;
        if (!host::GetDevice(reply, device))
            return Fail(host::RPC_S_CALL_FAILED);
        devices.push_back(std::move(device));
    }
    return true;
}

} // namespace plat::dev
