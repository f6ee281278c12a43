// A proxy in front of a daemon's local socket that speaks the agent
// interface's frames (20-byte header: magic, version, kind, call id, DISPID,
// payload length). The daemon's listening socket file is moved aside (a bound
// listener keeps working under its new name) and the proxy listens at the
// original path, forwarding every frame both ways, until told to strike once:
//  - cut: the reply to the chosen call reaches the client only half, and both
//    sides of that connection are closed;
//  - hold: the chosen call reaches the daemon but its reply never reaches the
//    client (the daemon has done the work, the client still waits for its
//    answer); when the daemon's side ends (the daemon was killed) the proxy
//    first steps aside (stops listening and frees the path, so that a daemon
//    started again can listen there), then closes the client's side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zevatest {

class FrameProxy {
public:
    // The call to strike at: the nth call frame (from 1) with this DISPID whose
    // payload holds marker (any payload when marker is empty).
    struct CallMatch {
        std::int32_t dispId = 0;
        std::string marker;
        int nth = 1;
    };
    enum class Strike { Cut, Hold };

    FrameProxy(std::string socketPath, Strike strike, CallMatch match);
    // Stops; the daemon's socket goes back to its path if the proxy still holds it.
    ~FrameProxy();
    FrameProxy(const FrameProxy&) = delete;
    FrameProxy& operator=(const FrameProxy&) = delete;

    // Moves the daemon's socket aside and starts listening; false with a reason.
    bool Start(std::string& error);
    // Waits until the strike has happened (cut: the half reply sent and the
    // connection closed; hold: the chosen call's reply held back).
    bool WaitForStrike(std::chrono::milliseconds limit);
    // Connections the proxy has accepted so far.
    int Accepted() const;
    // Calls seen with the chosen DISPID (whatever their payload).
    int CallsOf() const;

    // The payload marker as the frames carry text: UTF-16LE.
    static std::string Utf16Marker(const std::string& ascii);

private:
    struct Link;
    void Run();
    bool Forward(Link& link, bool fromClient);
    void StepAside();
    void Restore();

    std::string m_path;
    std::string m_movedPath;
    Strike m_strike;
    CallMatch m_match;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    std::thread m_thread;
    std::vector<std::unique_ptr<Link>> m_links;
    bool m_steppedAside = false;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_struck = false;
    int m_accepted = 0;
    int m_callsOf = 0;
    int m_matched = 0;
};

} // namespace zevatest
