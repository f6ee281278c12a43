// A machine is its owner's alone: everything its programs create is closed to
// other accounts, so another local account can neither read the registry and
// the sealed store nor reach the daemons' sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MachineRoot.h"

namespace {

namespace fs = std::filesystem;
using zevatest::RunProgram;

constexpr uid_t kOtherAccount = 65534;

// Every entry below the folder (links not followed) whose mode lets anyone
// but the owner in.
std::vector<std::string> OpenToOthers(const std::string& folder) {
    std::vector<std::string> open;
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && (st.st_mode & 077))
        open.push_back(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (lstat(entry.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (st.st_mode & 077)
            open.push_back(entry.path().string() + " " + std::to_string(st.st_mode & 0777));
    }
    return open;
}

// What another account gets trying to use a path: 0 when it may, else errno.
// A socket is connected to, anything else opened for reading.
int OtherAccountTries(const std::string& path, bool isSocket) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
            setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0)
            _exit(255);
        int result = 0;
        if (isSocket) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                result = errno;
        } else if (open(path.c_str(), O_RDONLY) < 0) {
            result = errno;
        }
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class PrivateMachineTest : public ::testing::Test {
protected:
    ~PrivateMachineTest() override {
        if (m_booted)
            RunProgram("zevahost", {"shutdown"});
    }

    void InstallAndBoot(const std::string& machine) {
        setenv("ZEVA_ROOT", machine.c_str(), 1);
        auto result = RunProgram("zevasetup", {"install", "--root", machine});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        result = RunProgram("zevahost", {"boot"});
        m_booted = true;
        ASSERT_EQ(result.exitCode, 0) << result.err;
        result = RunProgram("zevahost", {"session", "logon", "alice", "--domain", "OFFICE"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    zevatest::MachineRoot root;

private:
    bool m_booted = false;
};

TEST_F(PrivateMachineTest, EverythingAMachineCreatesIsTheOwnersAlone) {
    // One root made beforehand (as mktemp -d does), one that zevasetup makes.
    for (const std::string& machine : {root.Path(), root.Path() + "/made-by-setup"}) {
        SCOPED_TRACE(machine);
        InstallAndBoot(machine);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(fs::exists(machine + "/run/host.sock"));
        EXPECT_EQ(OpenToOthers(machine), std::vector<std::string>{});
        RunProgram("zevahost", {"shutdown"});
    }
}

TEST_F(PrivateMachineTest, AnotherAccountReachesNeitherTheFilesNorTheSockets) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    const std::string machine = root.Path();
    InstallAndBoot(machine);
    ASSERT_FALSE(HasFatalFailure());

    std::string agentSocket;
    for (const auto& entry : fs::directory_iterator(machine + "/run/com"))
        agentSocket = entry.path().string();
    ASSERT_FALSE(agentSocket.empty());
    const struct {
        std::string path;
        bool isSocket;
    } targets[] = {
        {machine + "/registry.db", false},
        {machine + "/host.db", false},
        {machine + "/drive_c/Program Files/VRO/ZEZODIVIZ/Client/bin/data/userinfo", false},
        {machine + "/run/host.sock", true},
        {agentSocket, true},
    };
    // The folders alone would already stop the other account; let it walk
    // through them so that each file and socket shows its own protection.
    for (const std::string& folder :
         {machine, machine + "/run", machine + "/run/com", machine + "/drive_c",
          machine + "/drive_c/Program Files", machine + "/drive_c/Program Files/VRO",
          machine + "/drive_c/Program Files/VRO/ZEZODIVIZ",
          machine + "/drive_c/Program Files/VRO/ZEZODIVIZ/Client",
          machine + "/drive_c/Program Files/VRO/ZEZODIVIZ/Client/bin",
          machine + "/drive_c/Program Files/VRO/ZEZODIVIZ/Client/bin/data"})
        ASSERT_EQ(chmod(folder.c_str(), 0711), 0) << folder;
    for (const auto& target : targets) {
        ASSERT_TRUE(fs::exists(target.path)) << target.path;
        EXPECT_EQ(OtherAccountTries(target.path, target.isSocket), EACCES) << target.path;
    }
}

} // namespace
