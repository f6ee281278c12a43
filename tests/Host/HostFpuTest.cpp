// The fingerprint units: `zevahost fpu` and plat::fpu against the daemon. A
// unit plugged in or pulled out is a USB device the registered services hear
// of; its capture answer is what `fpu fail` set; units outlive a restart.
#include "HostTestMachine.h"
#include "Platform/Devices.h"
#include "Platform/FingerprintUnits.h"
#include "Platform/HostClient.h"
#include "Platform/LastError.h"

using zevatest::HostTestMachine;
using zevatest::ProgramResult;

namespace {

// Fixture that runs the `fpu` subcommand of the host tool and starts test services against the
// booted machine.
class FpuTest : public HostTestMachine {
protected:
    // Puts "fpu" in front of the arguments, so each call runs as `zevahost fpu <args>` through
    // Host.
    ProgramResult Fpu(std::vector<std::string> args) {
        args.insert(args.begin(), "fpu");
        return Host(args);
    }
    // Starts the named service and fails the test unless it reports running within 30000 ms.
    void StartService(const std::string& name) {
        ASSERT_TRUE(plat::svc::StartService(Open(name))) << name;
        plat::svc::SERVICE_STATUS status;
        ASSERT_TRUE(plat::svc::WaitServiceState(Open(name), plat::svc::SERVICE_RUNNING, 30000, status)) << name;
    }
};

TEST_F(FpuTest, UnitsArriveAsUsbDevicesAnswerCapturesAndOutliveARestart) {
    // The watcher registers for USB notifications and writes each control it receives to its
    // record file, which the test reads at the end.
    CreateTestService("watcher", "--register-usb --record " + RecordPath("watcher"));
    Boot();
    StartService("watcher");

    // A name may hold a space and keeps its case. The count is of services registered for USB
    // devices, here only the watcher.
    ProgramResult attach = Fpu({"attach", "FPU-A 0001"});
    EXPECT_EQ(attach.exitCode, 0) << attach.err;
    EXPECT_EQ(attach.out, "FPU-A 0001 attached: 1 service(s) notified\n");
    EXPECT_EQ(Fpu({"attach", "Fpu-B"}).exitCode, 0);
    // The unit is named in another case than it was attached with, so names match regardless of
    // case. List still shows the name as attached. Omitted numbers in list are zero.
    const ProgramResult fail =
        Fpu({"fail", "fpu-b", "--rc", "6", "--core", "75", "--detail1", "3", "--detail2", "-21"});
    EXPECT_EQ(fail.exitCode, 0) << fail.err;
    EXPECT_EQ(Fpu({"list"}).out, "FPU-A 0001 rc 0 core 0 detail1 0 detail2 0\n"
                                 "Fpu-B rc 6 core 75 detail1 3 detail2 -21\n");

    plat::fpu::CaptureAnswer answer;
    // The platform call gets back every field that `fail` set, with detail2 staying negative.
    ASSERT_TRUE(plat::fpu::Capture("FPU-B", answer));
    EXPECT_EQ(answer.result, 6);
    EXPECT_EQ(answer.coreErrorNo, 75);
    EXPECT_EQ(answer.coreErrorNoDetail1, 3);
    EXPECT_EQ(answer.coreErrorNoDetail2, -21);
    std::vector<plat::dev::DeviceInfo> devices;
    ASSERT_TRUE(plat::dev::ListDevices(devices));
    // Each attached unit also appears in the device list, first attached first.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, u"FPU-A 0001");

    // Shutdown followed by Boot restarts the daemon; the units and their answers must come back.
    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    Boot();
    std::vector<plat::fpu::UnitInfo> units;
    ASSERT_TRUE(plat::fpu::ListUnits(units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].name, "Fpu-B");
    EXPECT_EQ(units[1].answer.coreErrorNoDetail2, -21);

    // Back to a good capture; then pulled out, under its own name.
    EXPECT_EQ(Fpu({"fail", "FPU-B"}).exitCode, 0);
    // `fail` with no options resets the answer, so result and core error read 0 again.
    ASSERT_TRUE(plat::fpu::Capture("fpu-b", answer));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.coreErrorNo, 0);
    // Started again after the restart so the detach reaches a registered service and the count
    // reads 1.
    StartService("watcher");
    const ProgramResult detach = Fpu({"detach", "FPU-B"});
    EXPECT_EQ(detach.exitCode, 0) << detach.err;
    // The output echoes the name as typed, not as stored.
    EXPECT_EQ(detach.out, "FPU-B detached: 1 service(s) notified\n");
    EXPECT_EQ(Fpu({"list"}).out, "FPU-A 0001 rc 0 core 0 detail1 0 detail2 0\n");

    // rfind at position 0 is a prefix test, so only lines beginning with "control=11" are kept.
    std::vector<std::string> events;
    for (const auto& line : RecordLines("watcher"))
        if (line.rfind("control=11", 0) == 0)
            events.push_back(line);
    // Two events of one type for the attaches and one of another type for the detach, each naming
    // the unit as stored. Resetting the answer sends nothing.
    EXPECT_EQ(events, (std::vector<std::string>{"control=11 type=32768 device=FPU-A 0001",
                                                "control=11 type=32768 device=Fpu-B",
                                                "control=11 type=32772 device=Fpu-B"}));
}

TEST_F(FpuTest, RefusalsAndBadUsageLeaveTheUnitsAlone) {
    Boot();
    ASSERT_EQ(Fpu({"attach", "FPU-A"}).exitCode, 0);
    // Exit 1 is a refusal by the daemon, exit 2 bad usage caught by the tool. An empty message is
    // found at position 0, so those cases check only the exit code. 4294967296 is one past the
    // 32-bit range, and -2147483649 one below the lowest signed 32-bit value.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"attach", "fpu-a"}, 1, "attached already"},
        {{"detach", "FPU-Z"}, 1, "no unit of that name"},
        {{"fail", "FPU-Z", "--rc", "1"}, 1, "no unit of that name"},
        {{"attach", ""}, 2, "is not a unit name"},
        {{"attach", std::string(64, 'x')}, 2, "is not a unit name"},
        {{"attach", "unit\tname"}, 2, "is not a unit name"},
        {{"attach", "指紋"}, 2, "is not a unit name"},
        {{"attach", "bad\xff"}, 2, "not valid UTF-8"},
        {{"fail", "FPU-A", "--core", "4294967296"}, 2, "--core takes a 32-bit integer"},
        {{"fail", "FPU-A", "--detail2", "-2147483649"}, 2, "--detail2 takes a 32-bit integer"},
        {{"fail", "FPU-A", "--rc", "1x"}, 2, "--rc takes a 32-bit integer"},
        {{"fail", "FPU-A", "--rc", "--"}, 2, ""},
        {{"eject", "FPU-A"}, 2, ""},
    };
    for (const auto& c : cases) {
        const ProgramResult result = Fpu(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << c.args[1] << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // None of the refused commands changed the one unit.
    EXPECT_EQ(Fpu({"list"}).out, "FPU-A rc 0 core 0 detail1 0 detail2 0\n");

    // The machine holds a bounded number of units.
    for (std::size_t i = 1; i < plat::fpu::kMaxUnits; ++i)
        ASSERT_EQ(Fpu({"attach", "unit " + std::to_string(i)}).exitCode, 0);
    const ProgramResult full = Fpu({"attach", "one more"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("holds 16 units already"), std::string::npos) << full.err;

    // Without a machine the command says so.
    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    // Marks the fixture as no longer booted, since the daemon was shut down by hand.
    m_booted = false;
    EXPECT_EQ(Fpu({"list"}).exitCode, 1);
    DWORD notified = 0;
    // With no daemon the platform call fails and leaves RPC_S_INVALID_BINDING as the last error.
    EXPECT_FALSE(plat::fpu::AttachUnit("FPU-C", notified));
    EXPECT_EQ(plat::GetLastError(), RPC_S_INVALID_BINDING);
}

TEST_F(FpuTest, MalformedRequestsGetAnErrorAnswer) {
    Boot();
    using plat::host::HostRequest;
    // Sends a raw request of the given kind and returns ERROR_SUCCESS or the last error. The error
    // is cleared first so a stale value cannot pass as the answer.
    const auto call = [](std::uint16_t kind, const plat::host::HostMessageWriter& message) {
        plat::host::HostMessageReader reply;
        plat::SetLastError(0);
        return plat::host::CallHost(static_cast<HostRequest>(kind), message, reply) ? ERROR_SUCCESS
                                                                                    : plat::GetLastError();
    };
    // Every fpu request except the list needs arguments, so an empty message is answered with
    // ERROR_INVALID_PARAMETER.
    for (std::uint16_t kind = 90; kind <= 94; ++kind) {
        if (kind == static_cast<std::uint16_t>(HostRequest::FpuList))
            continue; // takes nothing
        EXPECT_EQ(call(kind, plat::host::HostMessageWriter()), ERROR_INVALID_PARAMETER) << kind;
    }
    // Kinds just past the fpu range are unknown to the daemon.
    for (std::uint16_t kind = 95; kind <= 99; ++kind)
        EXPECT_EQ(call(kind, plat::host::HostMessageWriter()), ERROR_INVALID_FUNCTION) << kind;

    // A trailing value after the name is refused, not ignored.
    plat::host::HostMessageWriter extra;
    extra.PutText(u"FPU-A").PutU32(1);
    EXPECT_EQ(call(static_cast<std::uint16_t>(HostRequest::FpuAttach), extra), ERROR_INVALID_PARAMETER);
    plat::host::HostMessageWriter control;
    // A name holding a control character is refused at the protocol level as well as by the tool.
    control.PutText(u"FPU\n");
    EXPECT_EQ(call(static_cast<std::uint16_t>(HostRequest::FpuAttach), control), ERROR_INVALID_PARAMETER);
    // A fail request with two of its four numbers is refused.
    plat::host::HostMessageWriter shortFail;
    shortFail.PutText(u"FPU-A").PutU32(6).PutU32(45);
    EXPECT_EQ(call(static_cast<std::uint16_t>(HostRequest::FpuFail), shortFail), ERROR_INVALID_PARAMETER);
    plat::host::HostMessageWriter list;
    list.PutU32(0);
    EXPECT_EQ(call(static_cast<std::uint16_t>(HostRequest::FpuList), list), ERROR_INVALID_PARAMETER);

    // None of the malformed requests attached a unit.
    std::vector<plat::fpu::UnitInfo> units;
    ASSERT_TRUE(plat::fpu::ListUnits(units));
    EXPECT_TRUE(units.empty());
}

} // namespace
