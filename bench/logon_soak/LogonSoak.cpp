// A soak of the logon screen: a scratch machine installed and booted with
// product users imported, then N scripted logons and unlocks in a row through
// zevalogonui (headless, its waits scaled down). Each run logs Taro on with
// his product password, locks the new session, unlocks it with his password
// and logs the session off. One run in ten (drawn with a seeded generator)
// has a fault: a provider registry value holding garbage, the agent killed
// just before the logon (the service manager starts it again), or a wrong
// password typed once before the right one.
//
// Every K runs it prints the resident memory, threads and open descriptors of
// the agent and of zevahost (their growth shows leaks) and the peak figures of
// the last zevalogonui (one process per run: its figures show what one run
// costs); at the end the first and last figures and their ratio, and the runs
// that crashed (a signal or a sanitizer report) or ended otherwise than
// expected.
//
// Arguments: [--runs N] (1000) [--seed S] (1) [--every K] (100).
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../common/BuildProgram.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Store/CZevaUserManager.h"

extern char** environ;

namespace {

using benchprogram::ProgramPath;
using Clock = std::chrono::steady_clock;

// Added only to zevalogonui's environment through Story. zevahost, zevasetup and zevactl started
// by Run do not get it.
constexpr char kTimeScale[] = "ZEVA_TIME_SCALE=0.01";
// The key where a registry-garbage run writes its value before the logon and deletes it
// afterwards.
constexpr char16_t kConfigKey[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "logon_soak: %s\n", why.c_str());
    std::exit(1);
}

struct Output {
    int exitCode = -1; // 128 + signal for a signal
    std::string text;  // standard output and error together
};

// A missing or unreadable file gives an empty string. HostPid then reads 0.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Truncates the file first. A failed write is not reported.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Memory, threads and descriptors of a process from /proc; -1 when gone.
struct ProcessFigures {
    long residentKb = -1;
    int threads = -1;
    int descriptors = -1;
};

// Skips every name starting with '.', which covers "." and "..". Returns -1 when the folder cannot
// be opened, for example once the process has ended.
int CountEntries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

// Reads the VmRSS line (kB) and the Threads line from status; atol and atoi skip the spaces after
// each prefix. Any figure not found, or any pid not above 0, stays -1.
ProcessFigures FiguresOf(int pid) {
    ProcessFigures figures;
    if (pid <= 0)
        return figures;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            figures.residentKb = std::atol(line.c_str() + 6);
        else if (line.rfind("Threads:", 0) == 0)
            figures.threads = std::atoi(line.c_str() + 8);
    }
    figures.descriptors = CountEntries(base + "/fd");
    return figures;
}

// A sample without a resident figure, taken after the process has gone, is dropped. Since the peak
// starts at -1, the first valid sample sets every field.
void KeepPeak(ProcessFigures& peak, const ProcessFigures& now) {
    if (now.residentKb < 0)
        return;
    peak.residentKb = std::max(peak.residentKb, now.residentKb);
    peak.threads = std::max(peak.threads, now.threads);
    peak.descriptors = std::max(peak.descriptors, now.descriptors);
}

// Runs a program of the build with its output in a scratch file; with a
// peak, samples the process's figures while it runs and keeps the highest.
Output Run(const std::string& scratch, const std::string& name, const std::vector<std::string>& args,
           const std::vector<std::string>& extraEnv = {}, const std::string& input = {},
           ProcessFigures* peak = nullptr) {
    const std::string path = ProgramPath(name);
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argPointers;
    for (auto& arg : argv)
        argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    // extraEnv comes before the inherited entries, so a lookup that takes the first match sees the
    // added value over an inherited one of the same name.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envPointers;
    for (auto& entry : env)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    const std::string outPath = scratch + "/out.txt";
    const std::string inPath = scratch + "/in.txt";
    // The input file is written on every call, even when empty, so the child's standard input is
    // always this file.
    WriteAll(inPath, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard error is duplicated from the already redirected standard output, so both land in
    // out.txt. Every Run in the same scratch folder reuses out.txt and in.txt, so the text must be
    // read before the next Run.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    Output result;
    // A failed spawn returns exit code -1 and no text. The main loop counts that as a crash.
    if (error != 0)
        return result;
    int status = 0;
    // Samples /proc every 5 ms until the child has ended, so a peak shorter than one interval can
    // be missed.
    if (peak) {
        *peak = {};
        while (waitpid(pid, &status, WNOHANG) == 0) {
            KeepPeak(*peak, FiguresOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        waitpid(pid, &status, 0);
    }
    // A signal is folded into the exit code. For example, a segmentation fault (signal 11) gives
    // 139, which the crash check counts because it is 128 or more.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.text = ReadAll(outPath);
    return result;
}

bool SanitizerReport(const std::string& text) {
    return text.find("AddressSanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos ||
           text.find("LeakSanitizer") != std::string::npos;
}

// The product's hash text for the password, turned into UTF-8 for the import XML.
std::string Digest(const std::string& password) {
    return plat::text::ToUtf8(CZevaUserManager::HashToText(plat::text::FromUtf8(password)));
}

// The id and digest are pasted in unescaped, so they must not hold XML special characters. Every
// user gets the policy defined in ImportXml.
std::string UserXml(const std::string& id, const std::string& password) {
    return "<user userid=\"" + id + "\" polname=\"標準\"><pwd>" + Digest(password) + "</pwd><comment/></user>";
}

// Taro (password "taro-pw", signed on to Windows as hanako) and Jiro; three
// failures are allowed before a lock-out; passwords never expire.
std::string ImportXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<quillmar_c ver=\"1.2.0\" date=\"20240401\" type=\"userpolicy\">"
           "<profile><admpwd>" +
           Digest("admin-pw") +
           "</admpwd><useallusers>1</useallusers><pwdminlen>6</pwdminlen>"
           "<pwdlockcnt>3</pwdlockcnt><pwdperiod>0</pwdperiod></profile>"
           "<policies><policy name=\"標準\"><startdate>20240401000000</startdate>"
           "<enddate>20991231235959</enddate><comment/><sso>1</sso>"
           "<authmedia type=\"0\" name=\"\">0</authmedia><policydetail><products/></policydetail></policy>"
           "</policies><users>" +
           UserXml("Taro", "taro-pw") + UserXml("Jiro", "jiro-pw") + UserXml("zeadmin", "admin-pw") +
           "</users></quillmar_c>";
}

enum class Fault { None, RegistryGarbage, AgentKilled, WrongPassword };

// "?" is returned only for a value outside the four enumerators.
const char* FaultName(Fault fault) {
    switch (fault) {
    case Fault::None:
        return "none";
    case Fault::RegistryGarbage:
        return "registry garbage";
    case Fault::AgentKilled:
        return "agent killed";
    case Fault::WrongPassword:
        return "wrong password";
    }
    return "?";
}

// A provider registry value and the garbage it gets.
struct GarbageValue {
    const char16_t* name;
    // When true the value is written as a string from textValue; when false it is written as
    // binary from kGarbageBytes, and textValue is unused.
    bool text;
    std::u16string textValue;
};

// DefaultUserName appears twice, so garbagePick draws it twice as often as each other name.
const GarbageValue kGarbageValues[] = {
    {u"DefaultUserName", true, u"%%%not base64%%%"},
    {u"DefaultUserName", true, u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    {u"CpData1", false, u""},
    {u"CpData2", true, u"not bytes"},
    {u"LockOutCount", true, u"three"},
    {u"LocalLockOutTime", true, u"yesterday"},
    {u"UnLockUserName", false, u""},
};

// Every binary garbage value gets these same bytes.
const std::vector<std::uint8_t> kGarbageBytes{0x00, 0xff, 0x41, 0x42, 0x13, 0x37, 0x80, 0x7f, 0x00,
                                              0x01, 0xde, 0xad, 0xbe, 0xef, 0x55, 0xaa, 0x10, 0x20};

class SoakMachine {
public:
    // Setup runs in this order: install, seal and import the user XML, mark the product installed,
    // boot the host, add the Windows account hanako, then map Taro onto it for single sign-on. Any
    // step that fails exits through Fail without running the destructor.
    SoakMachine() {
        std::string folder = (std::filesystem::temp_directory_path() / "zeva-bench-soak-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            Fail("cannot create a temporary folder");
        m_root = folder;
        m_scratch = m_root + "/soak";
        std::filesystem::create_directories(m_scratch);
        // Set before the first Run, since Run passes the inherited environment on to every program
        // it starts.
        setenv("ZEVA_ROOT", m_root.c_str(), 1);
        Must(Run(m_scratch, "zevasetup", {"install", "--root", m_root}), "zevasetup install");
        WriteAll(m_scratch + "/import.xml", ImportXml());
        Must(Run(m_scratch, "zevasetup",
                 {"seal-import", "--in", m_scratch + "/import.xml", "--out", m_scratch + "/import.zea"}),
             "zevasetup seal-import");
        Must(Run(m_scratch, "zevasetup", {"import", m_scratch + "/import.zea"}), "zevasetup import");
        plat::reg::Key common;
        if (common.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ") != ERROR_SUCCESS ||
            common.SetDword(u"Install", 0) != ERROR_SUCCESS)
            Fail("cannot mark the product active");
        Must(Run(m_scratch, "zevahost", {"boot"}), "zevahost boot");
        // Set right after boot, so the destructor shuts the host down only once it has been
        // booted.
        m_booted = true;
        // "--password-file -" reads the password from standard input, which Run feeds from its
        // input argument.
        Must(Run(m_scratch, "zevahost", {"account", "add", "hanako", "--password-file", "-"}, {}, "Spring-2026\n"),
             "zevahost account add");
        std::u16string computer;
        if (!plat::lsa::GetComputerName(computer))
            Fail("the machine has no computer name");
        WriteAll(m_scratch + "/win", "Spring-2026\n");
        Must(Run(m_scratch, "zevactl",
                 {"user", "sso", "Taro", "--win-user", "hanako", "--win-domain", plat::text::ToUtf8(computer),
                  "--password-file", m_scratch + "/win"}),
             "zevactl user sso");
    }
    // A kept machine still has its host shut down; only the folder stays.
    ~SoakMachine() {
        if (m_booted)
            Run(m_scratch, "zevahost", {"shutdown"});
        if (m_keep) {
            std::printf("\nthe machine is kept for a look: %s\n", m_root.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // The machine's folder stays after the soak (something went wrong in it).
    void Keep() { m_keep = true; }

    // The service manager's view and the end of the event log, for an incident.
    std::string Diagnosis() const {
        // Keeps only the last 1500 characters of the event log, so an incident stays short.
        std::string text = Run(m_scratch, "zevahost", {"status"}).text;
        const std::string events = Run(m_scratch, "zevahost", {"eventlog"}).text;
        text += events.size() > 1500 ? events.substr(events.size() - 1500) : events;
        return text;
    }

    bool StartAgent() const { return Run(m_scratch, "zevahost", {"service", "start", "zevaClientAgent"}).exitCode == 0; }
    SoakMachine(const SoakMachine&) = delete;
    SoakMachine& operator=(const SoakMachine&) = delete;

    const std::string& Scratch() const { return m_scratch; }

    // Reads the host's pid file. The result is 0 when the file is missing or not a number.
    int HostPid() const { return std::atoi(ReadAll(m_root + "/run/zevahost.pid").c_str()); }

    // The agent's pid from the service manager; 0 while it is not running.
    int AgentPid() const {
        const Output status = Run(m_scratch, "zevahost", {"status"});
        // Built once and reused on every poll. Returns 0 when the status shows no running agent
        // with a pid.
        static const std::regex pattern("zevaClientAgent RUNNING pid ([0-9]+)");
        std::smatch match;
        return std::regex_search(status.text, match, pattern) ? std::stoi(match[1]) : 0;
    }

    // Polls every 50 ms, each poll starting zevahost status, and returns 0 after 30 s without a
    // running agent.
    int WaitForAgent() const {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (const int pid = AgentPid(); pid > 0)
                return pid;
            if (Clock::now() > deadline)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Takes args by value, so the appended script flags do not reach the caller's vector.
    Output Story(const std::string& path, std::vector<std::string> args, ProcessFigures& peak) const {
        args.push_back("--script");
        args.push_back(path);
        return Run(m_scratch, "zevalogonui", args, {kTimeScale}, {}, &peak);
    }

private:
    // Any exit other than 0 stops setup with the program's output, including -1 for a failed spawn
    // and 128 or more for a signal.
    void Must(const Output& output, const char* what) const {
        if (output.exitCode != 0)
            Fail(std::string(what) + " failed (" + std::to_string(output.exitCode) + "): " + output.text);
    }

    std::string m_root;
    std::string m_scratch;
    bool m_booted = false;
    bool m_keep = false;
};

struct Tally {
    int runs = 0;
    // Indexed by the Fault value, so slot 0 counts runs without a fault.
    int faultRuns[4] = {};
    int crashes = 0;           // a signal or a sanitizer report in zevalogonui's output
    int unexpectedExits = 0;   // zevalogonui ended with a status other than 0
    int failedFaultRuns = 0;   // of those, runs with a fault
    int missingSessions = 0;   // the logon printed no session
    int daemonDeaths = 0;      // zevahost gone, or the agent ended without a kill of the soak
    int agentNotRestarted = 0; // a killed agent the service manager did not start again
};

struct Snapshot {
    int run = 0;
    ProcessFigures agent, host, logonUi;
};

void PrintFigures(const char* who, const ProcessFigures& f) {
    std::printf("  %-16s VmRSS %8ld kB  threads %4d  fds %4d\n", who, f.residentKb, f.threads, f.descriptors);
}

void PrintSnapshot(const Snapshot& s) {
    std::printf("after run %d:\n", s.run);
    PrintFigures("agent", s.agent);
    PrintFigures("zevahost", s.host);
    PrintFigures("zevalogonui peak", s.logonUi);
    std::fflush(stdout);
}

double Ratio(long last, long first) {
    return first > 0 ? static_cast<double>(last) / static_cast<double>(first) : 0.0;
}

void PrintRatio(const char* who, const ProcessFigures& first, const ProcessFigures& last) {
    std::printf("  %-16s VmRSS %ld -> %ld kB (x%.2f)  threads %d -> %d (x%.2f)  fds %d -> %d (x%.2f)\n", who,
                first.residentKb, last.residentKb, Ratio(last.residentKb, first.residentKb), first.threads,
                last.threads, Ratio(last.threads, first.threads), first.descriptors, last.descriptors,
                Ratio(last.descriptors, first.descriptors));
}

// A positive whole number from the command line.
int Count(const char* text, const char* option) {
    // Rejects empty text, trailing characters, zero, negatives and values above 1000000. For
    // example, "12x" and "0" both fail.
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value <= 0 || value > 1000000)
        Fail(std::string(option) + " takes a whole number from 1 to 1000000");
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 1000;
    int every = 100;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: bench_logon_soak [--runs N] [--seed S] [--every K]\n"
                        "exit status: 0 the soak ran (see its figures), 1 the machine could not be set up\n");
            return 0;
        }
        // Every option other than --help needs a value, so an option given as the last argument
        // fails here.
        if (i + 1 >= argc)
            Fail("unknown argument or missing value: " + arg);
        if (arg == "--runs")
            runs = Count(argv[++i], "--runs");
        else if (arg == "--every")
            every = Count(argv[++i], "--every");
        else if (arg == "--seed")
            seed = static_cast<unsigned>(Count(argv[++i], "--seed"));
        else
            Fail("unknown argument: " + arg);
    }

    const std::string stories = ZEVA_STORIES_DIR;
    const std::string logonStory = stories + "/product-password-logon.story";
    const std::string unlockStory = stories + "/unlock-same-user.story";
    // ZEVA_SOAK_DIR is joined to the file name as a string literal, while the stories folder comes
    // from ZEVA_STORIES_DIR.
    const std::string wrongPasswordStory = ZEVA_SOAK_DIR "/wrong-password-then-right.story";

    std::printf("bench_logon_soak: %d logons and unlocks, a fault in one run in ten (seed %u), figures every %d "
                "runs\n",
                runs, seed, every);
    SoakMachine machine;
    // The agent pid is needed before the first run, because a kill fault and the restart check
    // both compare against it.
    int agentPid = machine.WaitForAgent();
    if (agentPid <= 0)
        Fail("the agent does not start");
    // Read once. The host is not expected to restart, and after every run kill(hostPid, 0) checks
    // that it still exists.
    const int hostPid = machine.HostPid();

    // The same seed gives the same faults in the same runs. faultKind is drawn only when tenth
    // gives 0, and garbagePick only for a garbage fault, so the draws follow the same path every
    // time.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> tenth(0, 9);
    std::uniform_int_distribution<int> faultKind(1, 3);
    std::uniform_int_distribution<std::size_t> garbagePick(0, std::size(kGarbageValues) - 1);
    Tally tally;
    std::vector<Snapshot> snapshots;
    std::vector<std::string> incidents;
    int agentRestarts = 0;
    const Snapshot start{0, FiguresOf(agentPid), FiguresOf(hostPid), {}};
    PrintSnapshot(start);
    const auto began = Clock::now();

    for (int run = 1; run <= runs; ++run) {
        // A fault in one run in ten. Draws 1 to 3 map onto RegistryGarbage, AgentKilled and
        // WrongPassword by the enum's order.
        const Fault fault = tenth(random) == 0 ? static_cast<Fault>(faultKind(random)) : Fault::None;
        ++tally.faultRuns[static_cast<int>(fault)];
        const GarbageValue* garbage = nullptr;
        if (fault == Fault::RegistryGarbage) {
            garbage = &kGarbageValues[garbagePick(random)];
            plat::reg::Key config;
            if (config.Create(plat::reg::Hive::LocalMachine, kConfigKey) != ERROR_SUCCESS)
                Fail("cannot open the provider's settings");
            // Deleted first so that a value of the other type does not stay under the same name.
            config.DeleteValue(garbage->name);
            if ((garbage->text ? config.SetString(garbage->name, garbage->textValue)
                               : config.SetBinary(garbage->name, kGarbageBytes)) != ERROR_SUCCESS)
                Fail("cannot write a garbage value");
        } else if (fault == Fault::AgentKilled) {
            // Killed just before the logon. Whether the service manager brought it back is checked
            // after the run through WaitForAgent.
            kill(agentPid, SIGKILL);
        }

        ProcessFigures peak;
        const Output logon = machine.Story(fault == Fault::WrongPassword ? wrongPasswordStory : logonStory,
                                           {"--session", "1"}, peak);
        // Starts as the logon's peak and is raised by the unlock's peak, so it holds the highest
        // figures of the run.
        ProcessFigures lastLogonUi = peak;
        std::string session;
        // Takes the text after the 19-character marker up to the end of the line. For example,
        // "logged on: session 3\n" gives "3".
        if (const auto at = logon.text.find("logged on: session "); at != std::string::npos)
            session = logon.text.substr(at + 19, logon.text.find('\n', at) - at - 19);
        std::vector<Output> outputs{logon};
        // The unlock runs only when the logon printed a session and the lock command succeeded.
        // Otherwise outputs holds the logon alone.
        if (!session.empty() && Run(machine.Scratch(), "zevahost", {"session", "lock", session}).exitCode == 0) {
            const Output unlock = machine.Story(unlockStory, {"--scenario", "unlock", "--session", session}, peak);
            KeepPeak(lastLogonUi, peak);
            outputs.push_back(unlock);
        }
        // The session is logged off whatever happened to the unlock, so sessions do not pile up
        // over the runs.
        if (!session.empty())
            Run(machine.Scratch(), "zevahost", {"session", "logoff", session});
        else
            ++tally.missingSessions;
        // The garbage value is deleted after the run, so the next run starts without it. A failure
        // to open the key is ignored.
        if (garbage) {
            plat::reg::Key config;
            if (config.Open(plat::reg::Hive::LocalMachine, kConfigKey) == ERROR_SUCCESS)
                config.DeleteValue(garbage->name);
        }

        for (const Output& output : outputs) {
            // A negative exit code means the spawn itself failed, and it is counted with the
            // crashes.
            const bool crashed = output.exitCode >= 128 || output.exitCode < 0 || SanitizerReport(output.text);
            if (crashed)
                ++tally.crashes;
            if (output.exitCode != 0) {
                ++tally.unexpectedExits;
                if (fault != Fault::None)
                    ++tally.failedFaultRuns;
            }
            if (crashed)
                machine.Keep();
            // Only the first 20 failing outputs become incidents. The agent incidents below are
            // added without this cap.
            if ((crashed || output.exitCode != 0) && incidents.size() < 20) {
                // The logon screen's own error lines (the story's failing step), then the end of its output.
                std::string errors;
                for (std::size_t at = output.text.find("zevalogonui: "); at != std::string::npos;
                     at = output.text.find("zevalogonui: ", at + 1))
                    errors += output.text.substr(at, output.text.find('\n', at) - at) + "\n";
                const std::string tail =
                    output.text.size() > 600 ? output.text.substr(output.text.size() - 600) : output.text;
                incidents.push_back("run " + std::to_string(run) + " (fault: " + FaultName(fault) + "): exit " +
                                    std::to_string(output.exitCode) + "\n" + errors + "...\n" + tail);
            }
        }

        // Waits up to 30 s after every run, which covers a service manager restart after a kill.
        int nowAgent = machine.WaitForAgent();
        if (nowAgent <= 0) {
            // The service manager did not start it again: noted, and started here.
            ++tally.agentNotRestarted;
            machine.Keep();
            incidents.push_back("run " + std::to_string(run) + " (fault: " + FaultName(fault) +
                                "): the agent is not running 30 s after the run\n" + machine.Diagnosis());
            // The soak starts the agent itself. If it still does not run, the incidents gathered
            // so far are printed to standard error before the soak fails.
            if (machine.StartAgent())
                nowAgent = machine.WaitForAgent();
            if (nowAgent <= 0) {
                for (const auto& incident : incidents)
                    std::fprintf(stderr, "\n-- %s\n", incident.c_str());
                Fail("the agent cannot be started again after run " + std::to_string(run));
            }
        }
        // A new pid means the agent was restarted. That is expected only after a kill fault, and
        // any other case is counted as a death.
        if (nowAgent != agentPid) {
            if (fault != Fault::AgentKilled) {
                ++tally.daemonDeaths;
                machine.Keep();
                incidents.push_back("run " + std::to_string(run) + " (fault: " + FaultName(fault) +
                                    "): the agent ended on its own\n" + machine.Diagnosis());
            }
            ++agentRestarts;
        }
        // The next kill fault and the figures use the current pid.
        agentPid = nowAgent;
        // Signal 0 sends nothing; it only checks that the host process still exists.
        if (kill(hostPid, 0) != 0) {
            ++tally.daemonDeaths;
            Fail("zevahost is gone after run " + std::to_string(run));
        }
        ++tally.runs;
        // Takes a snapshot every K runs and at the last run. Since runs is at least 1, snapshots
        // is never empty below.
        if (run % every == 0 || run == runs) {
            snapshots.push_back({run, FiguresOf(agentPid), FiguresOf(hostPid), lastLogonUi});
            PrintSnapshot(snapshots.back());
        }
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("\n%d runs in %.1f s (%.2f s a run); faults: registry garbage %d, agent killed %d, wrong password "
                "%d\n",
                tally.runs, seconds, seconds / tally.runs, tally.faultRuns[1], tally.faultRuns[2], tally.faultRuns[3]);
    std::printf("first and last figures (the agent's since its last restart: %d restarts):\n", agentRestarts);
    // The start snapshot taken before the loop is not in the vector. Ratios compare the first
    // periodic snapshot with the last, and when runs is below every both are the same snapshot.
    const Snapshot& first = snapshots.front();
    const Snapshot& last = snapshots.back();
    PrintRatio("agent", first.agent, last.agent);
    PrintRatio("zevahost", first.host, last.host);
    PrintRatio("zevalogonui peak", first.logonUi, last.logonUi);
    std::printf("crashes or sanitizer reports of zevalogonui: %d\n", tally.crashes);
    std::printf("zevalogonui exits other than 0: %d (%d in runs with a fault)\n", tally.unexpectedExits,
                tally.failedFaultRuns);
    std::printf("logons that printed no session: %d\n", tally.missingSessions);
    std::printf("daemon deaths not caused by the soak: %d\n", tally.daemonDeaths);
    std::printf("agent not running 30 s after a run (started by the soak): %d\n", tally.agentNotRestarted);
    for (const auto& incident : incidents)
        std::printf("\n-- %s\n", incident.c_str());
    // Exits 0 even with crashes or incidents, because the printed figures report them. Setup
    // failures exit earlier with 1.
    return 0;
}
