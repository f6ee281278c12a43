// A ZevaComServer serving FakeZevaAgentCom objects, with connections made over
// socket pairs inside the test process and the server's log kept for checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FakeZevaAgentCom.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaComServer.h"

namespace zevatest {

// Polls until the condition holds; false after the limit (a guard against a
// hang, not a measure of speed).
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ZevaServerFixture {
public:
    explicit ZevaServerFixture(ZevaComServerOptions options = {}) {
        options.log = [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(std::to_string(level) + " " + text);
        };
        m_server = std::make_unique<ZevaComServer>(
            [this](const plat::PeerCredentials&) -> std::shared_ptr<IZevaAgentCom> {
                auto object = std::make_shared<FakeZevaAgentCom>();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_objects.push_back(object);
                return object;
            },
            std::move(options));
    }

    ZevaComServer& Server() { return *m_server; }

    // The client end of a new connection that the server serves.
    plat::LocalSocket ConnectRaw() {
        plat::LocalSocket client;
        plat::LocalSocket served;
        EXPECT_TRUE(plat::LocalSocket::CreatePair(client, served));
        m_server->Serve(std::move(served));
        return client;
    }

    std::shared_ptr<ZevaComClient> Connect() { return ZevaComClient::Attach(ConnectRaw()); }

    // The object of the index-th connection, once its connection made it.
    std::shared_ptr<FakeZevaAgentCom> Object(std::size_t index) {
        std::shared_ptr<FakeZevaAgentCom> object;
        WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_objects.size() > index)
                object = m_objects[index];
            return object != nullptr;
        });
        return object;
    }

    bool LogContains(std::string_view text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Log lines that hold the text.
    std::size_t LogCount(std::string_view text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t count = 0;
        for (const std::string& line : m_log)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    std::string LogText() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const std::string& line : m_log)
            text += line + "\n";
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::vector<std::shared_ptr<FakeZevaAgentCom>> m_objects;
    std::unique_ptr<ZevaComServer> m_server; // last: stopped before the rest goes
};

} // namespace zevatest
