// Floods each real daemon of a scratch machine (zevahost and the agent) with
// 2,000 idle connections and 2,000 connections that send a header announcing
// 1 MiB and then nothing, and prints the daemon's threads and resident memory
// at rest, during the flood and after it, the latency of the daemon's own tool
// call during the flood, and how long the half-sent frames took to be dropped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/DaemonProbe.h"
#include "../common/BuildProgram.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaWireFrame.h"
#include "Platform/Com.h"
#include "Platform/HostFrame.h"

extern char** environ;

namespace {

using benchprogram::ProgramPath;

// The daemons' tools print nothing worth seeing here.
int RunProgram(const std::string& name, const std::vector<std::string>& args) {
    // Both standard output and standard error go to /dev/null; the exit code keeps the shared
    // rules: 128 plus the signal for a killed tool, -1 when it cannot start.
    return benchprogram::RunProgram(name, args, true);
}

using Clock = std::chrono::steady_clock;
// Two crowds of this size are open against one daemon at a time, so main asks for 2 × 2000 + 512 =
// 4512 descriptors: the crowds plus room for the pipes, files and sockets of the tool calls.
constexpr std::size_t kCrowd = 2000;
constexpr int kToolCalls = 5;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "daemon_limits: %s\n", why.c_str());
    std::exit(1);
}

// The standard output of `zevahost status`.
std::string HostStatus() {
    // The program path is single-quoted so a bin folder with spaces survives the shell; an empty
    // result, also returned when popen fails, makes main's pid search fail.
    FILE* pipe = popen(("'" + ProgramPath("zevahost") + "' status 2>/dev/null").c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Answering means activation succeeded and ZEVAGetInterfaceID returned S_OK; the handshake is
// never finished. This serves both as main's readiness poll and as the agent's timed tool call.
bool AgentAnswers() {
    std::shared_ptr<IZevaAgentCom> object;
    if (ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER, IID_IZevaAgentCom,
                                      object) != S_OK)
        return false;
    BSTR challenge;
    return object->ZEVAGetInterfaceID(&challenge) == S_OK;
}

struct Figures {
    int threads = 0;
    long residentKb = 0;
};

Figures FiguresOf(int pid) {
    return {zevatest::ThreadCountOf(pid), zevatest::ResidentKbOf(pid)};
}

struct Daemon {
    const char* name;
    int pid;
    std::string socketPath;
    std::string halfFrame;          // a header announcing 1 MiB
    const char* toolName;           // what the tool call is
    std::function<bool()> toolCall; // true when answered
};

// A missing file or one not starting with an integer ends the run through Fail.
int ReadPid(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    int pid = 0;
    if (!file || std::fscanf(file, "%d", &pid) != 1)
        Fail("cannot read " + path);
    std::fclose(file);
    return pid;
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The order matters: figures at rest, then both crowds opened, then figures with the crowds open,
// then tool calls while they stay open, then the wait for the daemon to drop the half-sent frames,
// and only then the closing, so each figure shows one phase.
void Flood(const Daemon& daemon) {
    std::this_thread::sleep_for(std::chrono::seconds(3)); // earlier workers retire
    const Figures rest = FiguresOf(daemon.pid);

    zevatest::ConnectionCrowd idle, halfSent;
    const auto openStart = Clock::now();
    if (idle.Open(daemon.socketPath, kCrowd) != kCrowd ||
        halfSent.Open(daemon.socketPath, kCrowd, daemon.halfFrame) != kCrowd)
        Fail(std::string("cannot open the crowd of connections to ") + daemon.name);
    const double openMs = Milliseconds(Clock::now() - openStart);
    const Figures during = FiguresOf(daemon.pid);

    std::vector<double> latencies;
    for (int i = 0; i < kToolCalls; ++i) {
        const auto start = Clock::now();
        if (!daemon.toolCall())
            Fail(std::string(daemon.toolName) + " was not answered during the flood");
        latencies.push_back(Milliseconds(Clock::now() - start));
    }
    std::sort(latencies.begin(), latencies.end());
    const Figures peak = FiguresOf(daemon.pid);

    const auto waitStart = Clock::now();
    // Polls every 50 ms; a daemon that has not closed all 2000 half-sent connections within 60 s
    // fails the run.
    while (halfSent.ClosedByDaemon() < kCrowd) {
        if (Clock::now() - waitStart > std::chrono::seconds(60))
            Fail(std::string(daemon.name) + " keeps half-sent frames");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Measured from openStart, so the time to open the crowds is part of this figure.
    const double droppedMs = Milliseconds(Clock::now() - openStart);
    // Read only after every half-sent frame was dropped, so this counts the idle connections the
    // daemon had closed by that moment.
    const std::size_t idleDropped = idle.ClosedByDaemon();

    idle.CloseAll();
    halfSent.CloseAll();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Figures after = FiguresOf(daemon.pid);

    std::printf("== %s (pid %d)\n", daemon.name, daemon.pid);
    std::printf("  at rest:          %4d threads  %8ld KiB\n", rest.threads, rest.residentKb);
    std::printf("  during the flood: %4d threads  %8ld KiB  (after the tool calls: %d threads, %ld KiB)\n",
                during.threads, during.residentKb, peak.threads, peak.residentKb);
    std::printf("  3 s after:        %4d threads  %8ld KiB\n", after.threads, after.residentKb);
    std::printf("  %zu idle + %zu half-sent connections opened in %.0f ms\n", kCrowd, kCrowd, openMs);
    // With kToolCalls = 5 the sorted latencies give the median at index 2 and the maximum at index
    // 4.
    std::printf("  %s during the flood: median %.1f ms, max %.1f ms (%d calls)\n", daemon.toolName,
                latencies[latencies.size() / 2], latencies.back(), kToolCalls);
    std::printf(
        "  all half-sent frames dropped %.0f ms after the flood began; idle connections dropped: %zu\n",
        droppedMs, idleDropped);
}

} // namespace

int main() {
    if (zevatest::RaiseOwnDescriptorLimit(2 * kCrowd + 512) < 2 * kCrowd + 512)
        Fail("this process may not open enough descriptors");
    std::string folder = (std::filesystem::temp_directory_path() / "zeva-bench-limits-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        Fail("cannot create a temporary folder");
    setenv("ZEVA_ROOT", folder.c_str(), 1);
    if (RunProgram("zevasetup", {"install", "--root", folder}) != 0)
        Fail("zevasetup install failed");
    if (RunProgram("zevahost", {"boot"}) != 0)
        Fail("zevahost boot failed");
    // The agent is started by boot but may not accept connections yet; the poll tries every 50 ms
    // for up to 30 s.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!AgentAnswers()) {
        if (Clock::now() > deadline)
            Fail("the agent does not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const int hostPid = ReadPid(folder + "/run/zevahost.pid");
    std::smatch match;
    const std::string status = HostStatus();
    // The agent's pid is taken from the host's status text rather than from a pid file.
    static const std::regex agentPattern("zevaClientAgent RUNNING pid ([0-9]+)");
    if (!std::regex_search(status, match, agentPattern))
        Fail("the agent's pid is not in the machine's status");
    const int agentPid = std::stoi(match[1]);

    // Three 32-bit words written low byte first fill the start of the header: the magic, the
    // version with kind 1 in the upper half, and the largest payload length; any further header
    // bytes stay zero.
    std::string hostHalf(plat::host::kFrameHeaderSize, '\0');
    const std::uint32_t hostWords[] = {plat::host::kFrameMagic,
                                       plat::host::kFrameVersion | (1u << 16), // version, kind Ping
                                       plat::host::kMaxFramePayload};
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i)
            hostHalf[4 * w + i] = static_cast<char>(hostWords[w] >> (8 * i));
    std::string agentHalf(kZevaFrameHeaderSize, '\0');
    // The agent's header announces the largest payload for a call; the connection then sends
    // nothing more, so the daemon waits for a body that never comes.
    WriteZevaFrameHeader(agentHalf.data(), {ZevaFrameKind::Call, 1, 9, kZevaMaxPayloadSize});

    // Exceptions from either flood are caught so the machine is still shut down and its folder
    // removed; Fail exits at once and skips this cleanup.
    try {
        Flood({"zevahost", hostPid, plat::host::SocketPath(), hostHalf, "zevahost status",
               [] { return RunProgram("zevahost", {"status"}) == 0; }});
        Flood({"zevaClientAgent", agentPid, plat::com::LocalServerSocketPath(CLSID_ZevaAgentCom), agentHalf,
               "a product's call (connect + ZEVAGetInterfaceID)", AgentAnswers});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "daemon_limits: %s\n", e.what());
    }

    RunProgram("zevahost", {"shutdown"});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
