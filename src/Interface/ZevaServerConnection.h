// One client connection of the server: its thread reads frames, calls the
// connection's object through the method table and queues the replies on the
// connection's writer; advise and unadvise connect the client's events.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "Interface/ZevaComServer.h"
#include "Interface/ZevaConnectionWriter.h"
#include "Interface/ZevaWireFrame.h"

class ZevaServerConnection {
public:
    ZevaServerConnection(plat::LocalSocket socket, ZevaAgentComFactory factory, ZevaComServerOptions options);
    ~ZevaServerConnection();
    ZevaServerConnection(const ZevaServerConnection&) = delete;
    ZevaServerConnection& operator=(const ZevaServerConnection&) = delete;

    void Start();
    // Ends the connection: the thread sees the end and finishes after the call in progress.
    void Stop();
    void Join();
    bool IsFinished() const { return m_finished; }

private:
    void Run();
    // False when the connection has to end.
    bool HandleCall(const ZevaFrameHeader& header, std::string_view payload);
    bool HandleControl(const ZevaFrameHeader& header);
    void EndObject();
    void Log(int level, const std::string& text) const;

    const std::shared_ptr<plat::LocalSocket> m_socket;
    const ZevaAgentComFactory m_factory;
    const ZevaComServerOptions m_options;
    std::string m_peer; // "uid=... pid=..." for the log
    std::shared_ptr<ZevaConnectionWriter> m_writer;
    std::shared_ptr<IZevaAgentCom> m_object;
    bool m_advised = false;
    DWORD m_cookie = 0;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
