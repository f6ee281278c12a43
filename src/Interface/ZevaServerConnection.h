// One client connection of the server: makes the connection's object, calls it
// through the method table for each call frame and queues the replies on the
// connection's writer; advise and unadvise connect the client's events. The
// server's reactor hands it one frame at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Interface/ZevaComServer.h"
#include "Interface/ZevaConnectionWriter.h"
#include "Interface/ZevaWireFrame.h"

class ZevaServerConnection {
public:
    // The factory, options and reactor belong to the server, which outlives
    // its connections.
    ZevaServerConnection(std::shared_ptr<plat::LocalSocket> socket, const plat::PeerCredentials& peer,
                         const ZevaAgentComFactory& factory, const ZevaComServerOptions& options,
                         plat::ConnectionReactor& reactor);
    ~ZevaServerConnection();
    ZevaServerConnection(const ZevaServerConnection&) = delete;
    ZevaServerConnection& operator=(const ZevaServerConnection&) = delete;

    // Logs the client and makes its object; false (logged) when there is none.
    bool Open();
    // One complete frame whose header passed its checks. False when the
    // connection has to end.
    bool HandleFrame(std::string_view frame);
    // The connection ended: logs why, disconnects the events, releases the object.
    void End(plat::ConnectionEnd why, const std::string& detail);

private:
    bool HandleCall(const ZevaFrameHeader& header, std::string_view payload);
    bool HandleControl(const ZevaFrameHeader& header);
    void EndObject();
    void Log(int level, const std::string& text) const;
    // A line a misbehaving client provokes: rate-limited.
    void LogBadPeer(int level, const std::string& text) const;

    const std::shared_ptr<plat::LocalSocket> m_socket;
    const plat::PeerCredentials m_peerCredentials;
    const ZevaAgentComFactory& m_factory;
    const ZevaComServerOptions& m_options;
    plat::ConnectionReactor& m_reactor;
    std::string m_peer; // "uid=... pid=..." for the log
    std::shared_ptr<ZevaConnectionWriter> m_writer;
    std::shared_ptr<IZevaAgentCom> m_object;
    bool m_advised = false;
    DWORD m_cookie = 0;
};
