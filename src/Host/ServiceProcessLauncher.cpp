/*
 * Turns a service's command line into a running process. The first word is mapped to a host file,
 * falling back to the name without a trailing ".exe". The remaining words become UTF-8 argv
 * entries. posix_spawn then starts the process with a rebuilt environment, a per-log output file
 * and a reset signal state. The spawn error number is returned as a platform error.
 */
#include "ServiceProcessLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "ServiceCommandLine.h"

extern char** environ;

namespace zevahost {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Example: "foo.EXE" maps to ".../foo.EXE". If no such file exists, the lower-cased tail matches
// ".exe", so ".../foo" is tried. An empty result means neither exists.
std::string ResolveProgram(const std::u16string& program) {
    std::string path = plat::fs::MapPath(program);
    if (IsRegularFile(path))
        return path;
    constexpr std::string_view exe = ".exe";
    // The strict ">" makes sure a name is left after the suffix is cut off.
    if (path.size() > exe.size()) {
        std::string tail = path.substr(path.size() - exe.size());
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == exe && IsRegularFile(path.substr(0, path.size() - exe.size())))
            return path.substr(0, path.size() - exe.size());
    }
    return {};
}

std::vector<std::string> BuildEnvironment(const std::u16string& serviceName) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Inherited copies of these variables are dropped so the child never sees the daemon's own
        // values. ZEVA_SESSION_ID is not added back at all.
        if (entry.starts_with("ZEVA_ROOT=") || entry.starts_with("ZEVA_SERVICE_NAME=") ||
            entry.starts_with("ZEVA_SESSION_ID="))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("ZEVA_ROOT=" + plat::fs::MachineRoot());
    if (!serviceName.empty())
        env.push_back("ZEVA_SERVICE_NAME=" + plat::text::ToUtf8(serviceName));
    return env;
}

// The pointers point into the strings' own buffers. They stay valid only while `strings` lives and
// is not changed. The trailing null is the terminator that argv and envp need.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

DWORD ServiceProcessLauncher::Launch(const std::u16string& commandLine, const std::u16string& serviceName,
                                     const std::string& logName, pid_t& pid) {
    const std::vector<std::u16string> words = ServiceCommandLine::Split(commandLine);
    // An empty or blank command line counts as a missing program.
    if (words.empty() || words[0].empty())
        return ERROR_FILE_NOT_FOUND;
    std::string program = ResolveProgram(words[0]);
    if (program.empty())
        return ERROR_FILE_NOT_FOUND;
    // argv[0] is the resolved host path, not the word as written.
    std::vector<std::string> argv{program};
    for (std::size_t i = 1; i < words.size(); ++i)
        argv.push_back(plat::text::ToUtf8(words[i]));
    std::vector<std::string> env = BuildEnvironment(serviceName);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    const std::string root = plat::fs::MachineRoot();
    const std::string logFolder = root + "/run/services";
    // The folder may already exist, so the result of mkdir is not checked.
    mkdir(logFolder.c_str(), 0755);
    const std::string logPath = logFolder + "/" + logName + ".log";
    std::string workFolder = plat::fs::MapPath(plat::fs::GetSystemDirectory());
    struct stat st {};
    // Falls back to the machine root when the mapped system folder is not a directory.
    if (stat(workFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        workFolder = root;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps the output of earlier runs under the same log name. The dup2 that follows
    // sends stderr to the same file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    // Clears the signal mask and sets every signal to its default in the child. Without this the
    // service would inherit signals the daemon blocks or ignores.
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    const int rc =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number directly instead of setting errno, so rc itself is the
    // value converted.
    return rc == 0 ? ERROR_SUCCESS : plat::ErrorFromErrno(rc);
}

} // namespace zevahost
