#include "Interface/ZevaComServer.h"

#include "Interface/ZevaServerConnection.h"
#include "Platform/Com.h"

ZevaComServer::ZevaComServer(ZevaAgentComFactory factory, ZevaComServerOptions options)
    : m_factory(std::move(factory)), m_options(std::move(options)) {}

ZevaComServer::~ZevaComServer() {
    Stop();
}

DWORD ZevaComServer::Listen(const std::string& path) {
    if (!MayListen())
        return ERROR_INVALID_FUNCTION;
    if (const DWORD err = m_listener.Listen(path); err != ERROR_SUCCESS)
        return err;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return ERROR_SUCCESS;
}

DWORD ZevaComServer::ListenForClass(const CLSID& clsid) {
    if (!MayListen())
        return ERROR_INVALID_FUNCTION;
    if (const DWORD err = plat::com::ListenLocalServer(clsid, m_listener); err != ERROR_SUCCESS)
        return err;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return ERROR_SUCCESS;
}

bool ZevaComServer::MayListen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_stopped && !m_acceptThread.joinable();
}

void ZevaComServer::AcceptLoop() {
    plat::LocalSocket connection;
    while (m_listener.Accept(connection))
        Serve(std::move(connection));
}

void ZevaComServer::Serve(plat::LocalSocket connection) {
    ReapFinished();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return; // the socket closes here
    auto served = std::make_unique<ZevaServerConnection>(std::move(connection), m_factory, m_options);
    served->Start();
    m_connections.push_back(std::move(served));
}

void ZevaComServer::ReapFinished() {
    std::list<std::unique_ptr<ZevaServerConnection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->IsFinished())
                finished.splice(finished.end(), m_connections, it++);
            else
                ++it;
        }
    }
    finished.clear(); // joins their threads, outside the lock
}

void ZevaComServer::Stop() {
    std::list<std::unique_ptr<ZevaServerConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        connections.swap(m_connections);
    }
    m_listener.Shutdown();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_listener.Close();
    for (auto& connection : connections)
        connection->Stop();
    connections.clear();
}

std::size_t ZevaComServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t live = 0;
    for (const auto& connection : m_connections)
        if (!connection->IsFinished())
            ++live;
    return live;
}
