/*
 * Implements the listen loop. Run prints a listening line, then takes events from the session's
 * queue in waits of at most 100 ms, so that between waits it notices the interrupt flag, the
 * deadline and a dropped connection. Each event is printed, then passed to Answer, which replies
 * to authentication or logoff requests as the session's product when the options ask it to, and
 * prints the reply's result. The counts of events and answers decide when the loop ends and with
 * which exit code.
 */
#include "ZevactlListener.h"

#include <string>

#include "Platform/Text.h"

namespace {

using namespace std::chrono_literals;

// How often the wait for events looks at the interrupt flag and the connection.
constexpr auto kPollSlice = 100ms;

// Agent events that ask the products for an answer.
constexpr std::int32_t kAuthRequestEvent = 1;
constexpr std::int32_t kLogoffRequestEvent = 4;

const char* EventKind(std::int32_t id) {
    static constexpr const char* kKinds[] = {
        "unknown",        "auth-request", "logon",    "service",  "logoff-request",
        "policy-changed", "agent-ending", "stop-all", "log-stop",
    };
    // The event id is the table index, so ids 1 to 8 are named, and 0, negative ids and ids past
    // the table print as "unknown".
    return id >= 1 && id < static_cast<std::int32_t>(std::size(kKinds)) ? kKinds[id] : kKinds[0];
}

} // namespace

ZevactlListener::ZevactlListener(ZevactlSession& session, bool json, std::ostream& out, std::ostream& err,
                                 const volatile std::sig_atomic_t& interrupted)
    : m_session(session), m_json(json), m_out(out), m_err(err), m_interrupted(interrupted) {}

void ZevactlListener::Print(const ZevactlValue& value) {
    m_out << (m_json ? value.Json() : value.Line()) << std::endl; // flushed: a reader waits for it
}

HRESULT ZevactlListener::Answer(const ZevactlEvent& event, const ZevactlListenOptions& options,
                                bool& answered) {
    answered = false;
    ZevactlValue value = ZevactlValue::Object();
    HRESULT hr = S_OK;
    if (event.id == kAuthRequestEvent && options.answerAuth) {
        // A veto answers with cont 0, and otherwise with cont 1.
        const std::int32_t cont = options.veto ? 0 : 1;
        hr = m_session.Agent().ZEVAUserAuthenticateResponse(m_session.ProductId(), cont);
        value.Add("answered", ZevactlValue::Text("auth")).Add("cont", ZevactlValue::Number(cont));
    } else if (event.id == kLogoffRequestEvent && options.answerLogoff) {
        hr = m_session.Agent().ZEVALogoutNotificationResponse(m_session.ProductId());
        value.Add("answered", ZevactlValue::Text("logoff"));
    } else {
        // Events the options do not answer leave answered false and print nothing extra.
        return S_OK;
    }
    answered = true;
    value.Add("productId", ZevactlValue::Text(plat::text::ToUtf8(m_session.ProductId())))
        .Add("result", ZevactlValue::Text(HresultText(hr)));
    // The reply is printed even when the agent's method failed, with its result text.
    Print(value);
    return hr;
}

int ZevactlListener::Run(const ZevactlListenOptions& options) {
    Print(ZevactlValue::Object().Add("listening",
                                     ZevactlValue::Text(plat::text::ToUtf8(m_session.ProductId()))));
    // A zero or negative timeout means no deadline, and the deadline computed next is then never
    // consulted.
    const bool limited = options.timeout > 0ms;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int events = 0;
    int answers = 0;
    while (!m_interrupted) {
        auto wait = kPollSlice;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            // The last wait shrinks to the time left, so the loop does not wait past the deadline
            // by a whole slice.
            wait = std::min(wait, left);
        }
        ZevactlEvent event;
        // The connection is checked only after a wait with no event, so events already queued are
        // still printed before a lost connection is reported.
        if (!m_session.Events().Next(event, wait)) {
            if (!m_session.IsConnected()) {
                m_err << "zevactl: the agent closed the connection\n";
                return ZEVACTL_EXIT_UNREACHABLE;
            }
            continue;
        }
        ZevactlValue value = ZevactlValue::Object();
        value.Add("event", ZevactlValue::Number(event.id))
            .Add("subId", ZevactlValue::Number(event.subId))
            .Add("kind", ZevactlValue::Text(EventKind(event.id)))
            .Add("message", ZevactlValue::Text(plat::text::ToUtf8(event.message)));
        Print(value);
        bool answered = false;
        const HRESULT hr = Answer(event, options, answered);
        ++events;
        answers += answered ? 1 : 0;
        // The answer count is checked before the event count, so if both are reached on the same
        // event the exit code is the answer's result.
        if (answered && options.answerCount > 0 && answers >= options.answerCount)
            return ExitCodeFor(hr);
        if (options.eventCount > 0 && events >= options.eventCount)
            return ZEVACTL_EXIT_OK;
    }
    // Reached on an interrupt or at the deadline. Running out of time is a normal end when no
    // count was asked for. Example: eventCount 3 with a 5 s timeout and only 2 events prints the
    // message below and returns ZEVACTL_EXIT_REFUSED.
    if (m_interrupted || (options.eventCount == 0 && options.answerCount == 0))
        return ZEVACTL_EXIT_OK;
    m_err << "zevactl: the time ran out after " << events << " event(s) and " << answers << " answer(s)\n";
    return ZEVACTL_EXIT_REFUSED;
}
