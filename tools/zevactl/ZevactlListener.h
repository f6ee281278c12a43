// zevactl listen and respond: prints the agent's events as they arrive and,
// when asked, answers approval requests as the session's product.
#pragma once

#include <chrono>
#include <csignal>
#include <ostream>

#include "ZevactlSession.h"
#include "ZevactlValue.h"

struct ZevactlListenOptions {
    bool answerAuth = false;              // answer event 1 with ZEVAUserAuthenticateResponse
    bool answerLogoff = false;            // answer event 4 with ZEVALogoutNotificationResponse
    bool veto = false;                    // answer authentication requests with cont 0
    int eventCount = 0;                   // end after this many events (0: no limit)
    int answerCount = 0;                  // end after this many answers (0: no limit)
    std::chrono::milliseconds timeout{0}; // end after this long (0: no limit)
};

class ZevactlListener {
public:
    // `interrupted` is set by the signal handler of the program.
    ZevactlListener(ZevactlSession& session, bool json, std::ostream& out, std::ostream& err,
                    const volatile std::sig_atomic_t& interrupted);

    // Runs until a limit of the options is reached, the time is up, the program
    // is interrupted or the agent goes away. The exit code: 0 at an interrupt
    // or when a limit was reached (the last answer's result when answers were
    // counted), 1 when the time ran out before a count was reached, 2 when the
    // agent went away.
    int Run(const ZevactlListenOptions& options);

private:
    void Print(const ZevactlValue& value);
    // Answers the request the event carries, when the options say so; the
    // method's result, or S_OK when the event asks for nothing.
    HRESULT Answer(const ZevactlEvent& event, const ZevactlListenOptions& options, bool& answered);

    ZevactlSession& m_session;
    bool m_json;
    std::ostream& m_out;
    std::ostream& m_err;
    const volatile std::sig_atomic_t& m_interrupted;
};
