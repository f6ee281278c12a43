// A service for the machine's tests. Arguments choose its behaviour:
//   --accept LIST       controls it accepts: any of stop, shutdown, session, pause (default: stop)
//   --record FILE       appends one line per event: "start NAME pid=P", "control=C type=T [session=S|
//                       device=NAME]", "stopped NAME", "crash NAME"
//   --start-delay MS    stays START_PENDING this long before RUNNING
//   --fail-start CODE   reports STOPPED with this service-specific code instead of running
//   --crash-after MS    once running, ends the process after MS without reporting STOPPED
//   --crash-flag FILE   crashes only while FILE does not exist, creating it first (so a restart runs on)
//   --register-usb      asks for USB device-interface events
// Started outside the machine's service manager it says so and exits with 2.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/LastError.h"
#include "Platform/Services.h"
#include "Platform/Text.h"

using namespace plat::svc;

namespace {

// A value of -1 turns off failStartCode and crashAfterMs. A --accept option replaces the default
// stop-only mask.
struct Options {
    DWORD accepted = SERVICE_ACCEPT_STOP;
    std::string recordFile;
    int startDelayMs = 0;
    int failStartCode = -1;
    int crashAfterMs = -1;
    std::string crashFlag;
    bool registerUsb = false;
};

Options g_options;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
std::string g_name;
std::mutex g_mutex;
std::condition_variable g_stopRequested;
bool g_stop = false;

// Each line opens the file, appends and closes it, under g_mutex. This keeps lines from the
// handler and from ServiceMain apart. Callers must not hold g_mutex, since it is not recursive.
void Record(const std::string& line) {
    if (g_options.recordFile.empty())
        return;
    std::lock_guard lock(g_mutex);
    if (FILE* file = std::fopen(g_options.recordFile.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

void Report(DWORD state, DWORD accepted, DWORD win32Exit = 0, DWORD specificExit = 0) {
    SERVICE_STATUS status;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = win32Exit;
    status.dwServiceSpecificExitCode = specificExit;
    // The wait hint covers the configured start delay plus one second. Other states report no
    // hint.
    status.dwWaitHint =
        state == SERVICE_START_PENDING ? static_cast<DWORD>(g_options.startDelayMs) + 1000 : 0;
    SetServiceStatus(g_statusHandle, status);
}

// Every control is recorded and answered with ERROR_SUCCESS. Only stop and shutdown change state:
// they report STOP_PENDING and wake ServiceMain's wait.
DWORD Handler(DWORD control, DWORD eventType, void* eventData, void*) {
    std::ostringstream line;
    line << "control=" << control << " type=" << eventType;
    if (control == SERVICE_CONTROL_SESSIONCHANGE && eventData)
        line << " session=" << static_cast<const WTSSESSION_NOTIFICATION*>(eventData)->dwSessionId;
    if (control == SERVICE_CONTROL_DEVICEEVENT && eventData)
        line << " device="
             << plat::text::ToUtf8(
                    DeviceInterfaceName(static_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(eventData)));
    Record(line.str());
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING, 0);
        std::lock_guard lock(g_mutex);
        g_stop = true;
        g_stopRequested.notify_all();
    }
    return ERROR_SUCCESS;
}

void ServiceMain(const std::vector<std::u16string>& args) {
    // args[0] is the service name. at() throws if the list is empty.
    g_statusHandle = RegisterServiceCtrlHandlerEx(args.at(0), Handler, nullptr);
    if (!g_statusHandle) {
        std::fprintf(stderr, "zevatestsvc: no control handler (%u)\n", plat::GetLastError());
        return;
    }
    g_name = plat::text::ToUtf8(args.at(0));
    Record("start " + g_name + " pid=" + std::to_string(getpid()));
    Report(SERVICE_START_PENDING, 0);
    if (g_options.registerUsb) {
        DEV_BROADCAST_DEVICEINTERFACE filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
        // A refused registration is only printed; the service still starts.
        if (!RegisterDeviceNotification(g_statusHandle, filter, DEVICE_NOTIFY_SERVICE_HANDLE))
            std::fprintf(stderr, "zevatestsvc: device notification refused (%u)\n", plat::GetLastError());
    }
    if (g_options.startDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_options.startDelayMs));
    // The start fails after the start delay, with the code reported as a service-specific exit
    // code.
    if (g_options.failStartCode >= 0) {
        Record("stopped " + g_name);
        Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(g_options.failStartCode));
        return;
    }
    Report(SERVICE_RUNNING, g_options.accepted);

    std::unique_lock lock(g_mutex);
    bool crash = false;
    if (g_options.crashAfterMs >= 0) {
        // An existing flag file means an earlier process already crashed, so this one runs on
        // normally.
        const bool flagged = !g_options.crashFlag.empty() && access(g_options.crashFlag.c_str(), F_OK) == 0;
        if (!flagged)
            crash = !g_stopRequested.wait_for(lock, std::chrono::milliseconds(g_options.crashAfterMs),
                                              [] { return g_stop; });
    }
    if (crash) {
        if (!g_options.crashFlag.empty())
            std::ofstream(g_options.crashFlag) << "crashed\n";
        // The lock is released first because Record takes g_mutex itself.
        lock.unlock();
        Record("crash " + g_name);
        // _exit skips reporting STOPPED, so the process ends without a final status and with exit
        // code 3.
        _exit(3);
    }
    // Without a crash, the service waits here until a stop or shutdown control sets g_stop.
    g_stopRequested.wait(lock, [] { return g_stop; });
    lock.unlock();
    Record("stopped " + g_name);
    Report(SERVICE_STOPPED, 0);
}

// Empty items and "none" add nothing, so "--accept none" leaves the mask at 0. Any other unknown
// word fails the whole list.
bool ParseAccept(const std::string& list, DWORD& accepted) {
    accepted = 0;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item == "stop")
            accepted |= SERVICE_ACCEPT_STOP;
        else if (item == "shutdown")
            accepted |= SERVICE_ACCEPT_SHUTDOWN;
        else if (item == "session")
            accepted |= SERVICE_ACCEPT_SESSIONCHANGE;
        else if (item == "pause")
            accepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
        else if (!item.empty() && item != "none")
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given without its value falls through to the unknown-argument branch and exits
        // with 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--register-usb") {
            g_options.registerUsb = true;
        } else if (arg == "--accept" && hasValue) {
            if (!ParseAccept(argv[++i], g_options.accepted)) {
                std::fprintf(stderr, "zevatestsvc: bad --accept list\n");
                return 2;
            }
        } else if (arg == "--record" && hasValue) {
            g_options.recordFile = argv[++i];
        } else if (arg == "--start-delay" && hasValue) {
            // atoi gives 0 for text that is not a number.
            g_options.startDelayMs = std::atoi(argv[++i]);
        } else if (arg == "--fail-start" && hasValue) {
            g_options.failStartCode = std::atoi(argv[++i]);
        } else if (arg == "--crash-after" && hasValue) {
            g_options.crashAfterMs = std::atoi(argv[++i]);
        } else if (arg == "--crash-flag" && hasValue) {
            g_options.crashFlag = argv[++i];
        } else {
            std::fprintf(stderr, "zevatestsvc: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // Returns false when no service manager started this process, and main then exits with 2.
    if (!RunServiceDispatcher(u"zevatestsvc", ServiceMain)) {
        std::fprintf(stderr, "zevatestsvc: not started as a service (%u)\n", plat::GetLastError());
        return 2;
    }
    return 0;
}
