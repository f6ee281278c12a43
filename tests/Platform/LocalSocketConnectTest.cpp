// Connecting to a listener that takes no connections (its queue is full because
// its owner hangs) ends within the connect bound instead of waiting for ever.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/LocalSocket.h"

namespace {

// Sets ZEVA_TIME_SCALE for as long as the object lives. On destruction it puts back the value seen
// at construction, or removes the variable if there was none, so the setting does not leak into
// later tests.
class ScaledTime {
public:
    explicit ScaledTime(const char* scale) {
        if (const char* old = std::getenv("ZEVA_TIME_SCALE"))
            m_old = old;
        setenv("ZEVA_TIME_SCALE", scale, 1);
    }
    ~ScaledTime() {
        if (m_old.empty())
            unsetenv("ZEVA_TIME_SCALE");
        else
            setenv("ZEVA_TIME_SCALE", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

TEST(LocalSocketConnect, AFullListenerQueueEndsInATimeOutAndAFreedOneConnects) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char folder[] = "/tmp/zeva-connect-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/full.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the value-initialised address always leaves a
    // terminating zero in sun_path.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 asks for the smallest queue, and nothing accepts until later, so a few
    // connects are enough to fill it.
    ASSERT_EQ(::listen(listener, 0), 0);

    ScaledTime scale("0.1");
    std::vector<plat::LocalSocket> queued;
    DWORD err = ERROR_SUCCESS;
    // Stops at the first connect that does not succeed, or after 16 tries. Each connected socket
    // is kept in queued rather than dropped at the end of the iteration.
    for (int i = 0; i < 16 && err == ERROR_SUCCESS; ++i) {
        plat::LocalSocket socket;
        err = socket.Connect(path);
        if (err == ERROR_SUCCESS)
            queued.push_back(std::move(socket));
    }
    // If all 16 connects succeed, err is still ERROR_SUCCESS and this check fails.
    EXPECT_EQ(err, ERROR_TIMEOUT) << "the queue never filled, or the wait ended otherwise";
    EXPECT_FALSE(queued.empty());

    // Once the listener takes one, there is room again.
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    plat::LocalSocket next;
    EXPECT_EQ(next.Connect(path), ERROR_SUCCESS);
    ::close(accepted);
    ::close(listener);
    // Removes the socket file together with its temporary folder.
    std::filesystem::remove_all(folder);
}

} // namespace
