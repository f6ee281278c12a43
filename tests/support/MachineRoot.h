// A fresh machine root for one test: a temporary folder with the machine's
// basic folders, made the process's ZEVA_ROOT while the object lives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zevatest {

class MachineRoot {
public:
    MachineRoot();
    ~MachineRoot();
    MachineRoot(const MachineRoot&) = delete;
    MachineRoot& operator=(const MachineRoot&) = delete;

    const std::string& Path() const { return m_path; }
    // POSIX path of a file inside the root ("drive_c/x" -> "<root>/drive_c/x").
    std::string File(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

struct ProgramResult {
    int exitCode = -1; // the exit status, or 128 + signal number
    bool signaled = false; // a signal ended the program
    std::string out;
    std::string err;
    bool timedOut = false; // ended by RunProgramWithin for running past its bound
    std::chrono::milliseconds elapsed{0};
};

// Runs a program of the build (name without folder: looked up in the build's
// bin folder) or a path, with the current environment plus extra "NAME=VALUE"
// entries, feeding input to its standard input.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {}, const std::string& input = "");

// The same, but a program still running after bound is killed (timedOut).
ProgramResult RunProgramWithin(std::chrono::milliseconds bound, const std::string& program,
                               const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                               const std::string& input = "");

// A program's path, arguments and environment made ready before the fork, so
// that the child does no more than set up its standard streams and exec.
class ProgramLaunch {
public:
    ProgramLaunch(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv);
    // Starts it with the given standard input, output and error; its pid, or
    // -1 when no process could be made.
    pid_t Spawn(int in, int out, int err);

private:
    std::string m_path;
    std::vector<std::string> m_argStore;
    std::vector<std::string> m_envStore;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

std::string BinPath(const std::string& program);
std::string ReadTextFile(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text);

} // namespace zevatest
