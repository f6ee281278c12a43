// Round trip of ZEVAGetLoginInfomation (a 4,892-byte record back) through the
// interface's server and proxy, against a raw local-socket ping-pong of the
// same frame sizes in the same run, one client at a time and with 16 clients
// at once. Prints the figures and the ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Interface/ZevaAgentComForwarder.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaComServer.h"
#include "Interface/ZevaWireMessages.h"
#include "RoundTripMeasure.h"

namespace {

using namespace roundtrip;

// Answers the login query with a filled record; every other method is not needed here.
class BenchAgent final : public ZevaAgentComForwarder {
public:
    BenchAgent() {
        ZEVALOGININFO login{};
        login.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
        std::memcpy(login.userId, u"benchmark-user", sizeof(u"benchmark-user"));
        login.sessionId = 1;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&login);
        m_record.assign(bytes, bytes + sizeof(login));
    }
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>&, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }

protected:
    HRESULT Forward(const ZevaMethodEntry& method, ZevaArgs& args, bool& answered) override {
        answered = true;
        if (method.dispId != 27)
            return E_NOTIMPL;
        args[0] = m_record;
        return S_OK;
    }

private:
    ZevaRecordBytes m_record;
};

RoundTripFactory ProxyClients(const std::string& path) {
    return [path]() -> RoundTrip {
        plat::LocalSocket socket;
        if (socket.Connect(path) != ERROR_SUCCESS)
            return [] { return false; };
        std::shared_ptr<IZevaAgentCom> proxy = ZevaComClient::Attach(std::move(socket));
        return [proxy] {
            ZEVALOGININFO login;
            return proxy->ZEVAGetLoginInfomation(&login) == S_OK && login.sessionId == 1;
        };
    };
}

} // namespace

int main() {
    std::string folderTemplate = (std::filesystem::temp_directory_path() / "zeva-bench-ipc-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data()))
        Fail("cannot create a temporary folder");
    const std::string folder = folderTemplate;
    const FrameSizes sizes = LoginInfoFrameSizes();
    std::printf(
        "bench_ipc: request %zu bytes, reply %zu bytes; %d sequential calls; %d clients x %d calls\n\n",
        sizes.request, sizes.reply, kSequentialCalls, kConcurrentClients, kCallsPerClient);

    std::vector<Row> rows;
    {
        RawPingPongServer raw(folder + "/raw.sock", sizes);
        rows.push_back(MeasureRow("raw socket ping-pong", RawClients(folder + "/raw.sock", sizes)));
    }
    {
        ZevaComServer server([](const plat::PeerCredentials&) { return std::make_shared<BenchAgent>(); });
        if (server.Listen(folder + "/agent.sock") != ERROR_SUCCESS)
            Fail("cannot listen");
        rows.push_back(MeasureRow("ZEVAGetLoginInfomation", ProxyClients(folder + "/agent.sock")));
    }
    PrintTable(rows);
    std::filesystem::remove_all(folder);
    return 0;
}
