// Clients of the running agent as products are: the challenge handshake with
// the installation's key and with another one, a repeated challenge and a
// repeated initialisation, what an uninitialised client may do, and a client
// process killed in the middle of a call.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "AgentInterfaceFixture.h"

namespace {

using namespace agentit;

class HandshakeTest : public AgentMachineTest {};

TEST_F(HandshakeTest, OnlyTheInstallationsKeyOpensTheInterface) {
    Boot();
    std::shared_ptr<IZevaAgentCom> product = Connect();
    ASSERT_TRUE(product);
    EXPECT_TRUE(WaitFor([] {
        return Traced("client connected: uid=" + std::to_string(getuid()) +
                      " pid=" + std::to_string(getpid()));
    }));

    // Before the handshake: the limited login record, and refusals.
    ZEVALOGININFO login;
    EXPECT_EQ(product->ZEVAGetLoginInfomation(&login), S_OK);
    ZEVANETWORKAUTHCONF conf;
    EXPECT_EQ(product->ZEVAGetNetworkAuthConf(&conf), S_FALSE);
    ASSERT_TRUE(plat::fs::CreateDirectories(u"C:\\data"));
    ASSERT_TRUE(plat::fs::WriteFile(u"C:\\data\\source.txt", "copied with the agent's rights"));
    std::uint32_t winError = 0;
    EXPECT_EQ(product->ZEVADuplicateFile(u"C:\\data\\source.txt", u"C:\\data\\copy.txt", 0, &winError),
              S_FALSE);
    EXPECT_EQ(winError, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(plat::fs::FileExists(u"C:\\data\\copy.txt"));

    // The right challenge digested with another key.
    BSTR first;
    ASSERT_EQ(product->ZEVAGetInterfaceID(&first), S_OK);
    BYTE otherKey[32];
    for (int i = 0; i < 32; ++i)
        otherKey[i] = static_cast<BYTE>(clientKey[i] ^ 0x01);
    ZEVAINTERFACEIDINFO idInfo = Digest(first, otherKey);
    EXPECT_EQ(product->ZEVAInterfaceInitialize(&idInfo, u"201"), S_FALSE);

    // A second challenge replaces the first.
    std::this_thread::sleep_for(5ms); // the challenge is the agent's tick count
    BSTR second;
    ASSERT_EQ(product->ZEVAGetInterfaceID(&second), S_OK);
    ASSERT_NE(second, first);
    idInfo = Digest(first, clientKey);
    EXPECT_EQ(product->ZEVAInterfaceInitialize(&idInfo, u"201"), S_FALSE);
    idInfo = Digest(second, clientKey);
    ASSERT_EQ(product->ZEVAInterfaceInitialize(&idInfo, u"201"), S_OK);

    // Once is enough: a repeated challenge or initialisation is refused.
    BSTR third;
    EXPECT_EQ(product->ZEVAGetInterfaceID(&third), S_FALSE);
    EXPECT_EQ(product->ZEVAInterfaceInitialize(&idInfo, u"201"), S_FALSE);

    EXPECT_EQ(product->ZEVAGetNetworkAuthConf(&conf), S_OK);
    EXPECT_EQ(product->ZEVADuplicateFile(u"C:\\data\\source.txt", u"C:\\data\\copy.txt", 0, &winError), S_OK);
    EXPECT_EQ(zevatest::ReadTextFile(plat::fs::MapPath(std::u16string(u"C:\\data\\copy.txt"))),
              "copied with the agent's rights");
    EXPECT_TRUE(Traced("no match id."));
}

TEST_F(HandshakeTest, AClientKilledInTheMiddleOfACallLeavesTheAgentServing) {
    Boot();
    std::shared_ptr<IZevaAgentCom> product = Connect();
    ASSERT_TRUE(product);
    ASSERT_EQ(Handshake(*product, u"201"), S_OK);
    const int agentPid = AgentPid();
    ASSERT_GT(agentPid, 0);

    // The doomed client's bytes, made before it exists: calls whose replies it
    // never reads, then a call cut off in the middle of its frame.
    const ZevaMethodEntry& method = *FindZevaMethod("ZEVAGetLoginInfomation");
    std::string bytes;
    for (std::uint32_t callId = 1; callId <= 20; ++callId) {
        std::string frame;
        ASSERT_EQ(EncodeZevaCall(method, callId, DefaultZevaArgs(method), frame), ZevaWireError::None);
        bytes += frame;
    }
    std::string last;
    ASSERT_EQ(EncodeZevaCall(*FindZevaMethod("ZEVAGetPolicy"), 21,
                             {std::int32_t{0}, BSTR(u"anonymous"), BSTR()}, last),
              ZevaWireError::None);
    bytes += last.substr(0, last.size() - 6);
    const std::string path = plat::com::LocalServerSocketPath(CLSID_ZevaAgentCom);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork from here on.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(1);
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0)
                _exit(1);
            sent += static_cast<size_t>(n);
        }
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    const std::string peer = "uid=" + std::to_string(getuid()) + " pid=" + std::to_string(child);
    ASSERT_TRUE(WaitFor([&] { return Traced("client connected: " + peer); }));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_TRUE(WaitFor([&] { return Traced("client disconnected: " + peer); }));
    // The agent goes on: the same process serves the clients it had and new ones.
    ZEVALOGININFO login;
    EXPECT_EQ(product->ZEVAGetLoginInfomation(&login), S_OK);
    std::shared_ptr<IZevaAgentCom> next = Connect();
    ASSERT_TRUE(next);
    EXPECT_EQ(Handshake(*next, u"202"), S_OK);
    EXPECT_EQ(AgentPid(), agentPid);
}

} // namespace
