/*
 * Turns zevactl's logon commands into calls on the agent interface and prints each answer.
 * Arguments arrive as request structs and are packed into the agent's fixed-size records: PutText
 * writes UTF-16 text fields, and FillAuthInfo builds the authentication record that Authenticate
 * and Unlock share. Each command that reaches the agent ends in Report. Report writes the method
 * name, the HRESULT text, the user and any error id or five-character agent code with its meaning,
 * as JSON or plain text, and maps the HRESULT to the exit code. The tables below the helpers
 * decode those agent codes as two characters of stage followed by three of detail.
 */
#include "ZevactlLogonCommands.h"

#include <cstring>

#include "Interface/ZevaRecords.h"
#include "Platform/Media.h"
#include "Platform/Text.h"
#include "ZevactlFields.h"
#include "ZevactlSession.h"
#include "ZevactlValue.h"

namespace {

// Copies UTF-8 text into a fixed WCHAR array as UTF-16. The text is cut to N - 1 code units and
// the rest of the array is zero-filled, so the field always ends in a zero. With N = 4 and
// "abcdef", the field holds "abc" and a terminating zero.
template <std::size_t N> void PutText(WCHAR (&field)[N], const std::string& utf8) {
    const std::u16string text = plat::text::FromUtf8(utf8);
    const std::size_t units = std::min(text.size(), N - 1);
    // Zeroing the whole field first also clears whatever an earlier value left past the end of the
    // new text.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), units * sizeof(WCHAR));
}

// The authentication record of a request: the credentials, the session and,
// when given, the medium named by its id. False when the id is not 64 hex digits.
bool FillAuthInfo(const ZevactlAuthRequest& request, ZEVAAUTHINFO& info) {
    // Text longer than its field is cut by PutText rather than rejected.
    PutText(info.userId, request.userId);
    PutText(info.passwd, request.password);
    info.sessionId = request.sessionId;
    info.remote = request.remote ? 1 : 0;
    // The name's bytes stop before the record's last byte, which carries the
    // automatic-login mark.
    if (request.deviceName.size() >= sizeof info.deviceName)
        return false;
    // No terminator is written here; the zero comes from the caller's zero-initialised record,
    // since both Authenticate and Unlock start from ZEVAAUTHINFO{}.
    std::copy(request.deviceName.begin(), request.deviceName.end(), info.deviceName);
    // Without --medium the record keeps mediaId zeroed and authMediaType2 unchanged; both are set
    // only when a medium id is given.
    if (!request.mediumHex)
        return true;
    plat::media::MediumId id{};
    if (!plat::media::ParseMediumId(*request.mediumHex, id))
        return false;
    std::copy(id.begin(), id.end(), info.mediaId);
    info.authMediaType2 = 3;
    return true;
}

// The stages of a failed authentication, in the order the agent checks them.
struct StageMeaning {
    const char* stage;
    const char* meaning;
};
// Looked up by the code's first two characters; a stage not listed leaves the meaning "unknown".
constexpr StageMeaning kStages[] = {
    {"00", "authenticated"},
    {"11", "the product has not passed the handshake"},
    {"12", "allusers and anonymous cannot log on"},
    {"13", "not every product has connected to the agent yet"},
    {"14", "a product has not answered an earlier request"},
    {"15", "the user file cannot be read"},
    {"16", "the credentials were not accepted"},
    {"17", "a medium cannot be used from a remote session"},
    {"18", "the login record cannot be read"},
    {"19", "another session's logon is in progress"},
    {"1a", "this user is already logged on"},
    {"1b", "another user is logged on"},
    {"1c", "a logoff is in progress"},
    {"1d", "the profile cannot be read"},
    {"1e", "the password has expired"},
    {"1f", "the user's policy file cannot be read"},
    {"1g", "the policy file belongs to another user"},
    {"1h", "the recommended policy cannot be determined"},
    {"1i", "the login record cannot be stored"},
    {"1j", "the products cannot be asked"},
    {"1k", "a product refused the logon or did not answer"},
    {"1l", "the recommended policy cannot be determined"},
};
// Three-character details that follow a stage. "100" means no detail, and a detail missing from
// this table is next tried by ProductDetailMeaning.
constexpr StageMeaning kDetails[] = {
    {"1b1", "no medium at the PC"},
    {"1b2", "the medium's user does not use media"},
    {"1b3", "the medium's user needs a password too"},
    {"1b4", "no user was found for a medium at the PC"},
    {"1b5", "a password without a user id"},
    {"1b6", "no such user"},
    {"1b7", "the password cannot be hashed"},
    {"1b8", "wrong password"},
    {"1ba", "the user's own medium is not at the PC"},
    {"1bb", "the user logs on with a medium only"},
    {"1bc", "the key server cannot be reached"},
    {"1bd", "the key server is still being checked"},
    {"1be", "the key server's state is unknown"},
};

// The product named by the last character of a product detail ("2" + step + product).
struct ProductCharacter {
    char character;
    const char* productId;
};
// A last character not listed here reads as "a product of another id".
constexpr ProductCharacter kProductCharacters[] = {{'1', "201"}, {'2', "202"}, {'3', "301"},  {'4', "401"},
                                                   {'5', "500"}, {'6', "800"}, {'8', "1000"}, {'9', "1100"}};

// Decodes a detail of the form "2" + step + product, or returns empty for anything else so the
// caller falls back to showing the raw detail. "2b3" gives "product 301 refused or did not
// answer", and "25x" gives "a product of another id still owes an answer".
std::string ProductDetailMeaning(const std::string& detail) {
    if (detail.size() != 3 || detail[0] != '2')
        return {};
    std::string product = "a product of another id";
    for (const ProductCharacter& known : kProductCharacters)
        if (detail[2] == known.character)
            product = std::string("product ") + known.productId;
    // A step other than b, 5 or 6 yields the product's name alone.
    switch (detail[1]) {
    case 'b':
        return product + " refused or did not answer";
    case '5':
        return product + " still owes an answer";
    case '6':
        return product + " has not connected";
    default:
        return product;
    }
}

} // namespace

ZevactlLogonCommands::ZevactlLogonCommands(IZevaAgentCom& agent, bool json, std::ostream& out,
                                           std::ostream& err)
    : m_agent(agent), m_json(json), m_out(out), m_err(err) {}

// Maps the numeric error id that the agent returns with an authentication failure to text. Ids not
// listed, such as 8 or 9, give "unknown".
const char* ZevactlLogonCommands::ErrIdMeaning(std::int32_t errId) {
    switch (errId) {
    case 0:
        return "internal failure (a file or record could not be read or written)";
    case 1:
        return "credentials or request rejected";
    case 2:
        return "busy, or a logoff is in progress";
    case 3:
        return "password expired";
    case 4:
        return "agent not ready";
    case 5:
        return "another user is logged on";
    case 6:
        return "the same user is already logged on";
    case 7:
        return "the requesting session does not own the login";
    case 10:
        return "key-server check failed";
    default:
        return "unknown";
    }
}

// Splits a five-character code into a two-character stage and a three-character detail, then joins
// their meanings. Tracing "161b8": stage "16" gives "the credentials were not accepted", and
// detail "1b8" is found in kDetails, so the result is "the credentials were not accepted: wrong
// password". A code of any other length is "unknown" without decoding.
std::string ZevactlLogonCommands::AgentErrCodeMeaning(const std::string& code) {
    if (code.size() != 5)
        return "unknown";
    std::string meaning = "unknown";
    // There is no break, but the stage strings are unique, so at most one entry matches.
    for (const StageMeaning& stage : kStages)
        if (code.compare(0, 2, stage.stage) == 0)
            meaning = stage.meaning;
    const std::string detail = code.substr(2);
    // Detail "100" adds nothing, so "00100" gives just "authenticated".
    if (detail == "100")
        return meaning;
    for (const StageMeaning& known : kDetails)
        if (detail == known.stage)
            return meaning + ": " + known.meaning;
    if (const std::string product = ProductDetailMeaning(detail); !product.empty())
        return meaning + ": " + product;
    // An undecoded detail is shown raw: "16999" gives "the credentials were not accepted (detail
    // 999)".
    return meaning + " (detail " + detail + ")";
}

// Builds the output object in a fixed member order: method, result, userId, errId and its meaning,
// then agentErrCode and its meaning. Plain and JSON output therefore list fields alike. An empty
// userId or code, or an absent errId, is left out.
int ZevactlLogonCommands::Report(const char* method, HRESULT hr, std::optional<std::int32_t> errId,
                                 const std::string& code, const std::string& userId) {
    ZevactlValue value = ZevactlValue::Object();
    value.Add("method", ZevactlValue::Text(method)).Add("result", ZevactlValue::Text(HresultText(hr)));
    if (!userId.empty())
        value.Add("userId", ZevactlValue::Text(userId));
    // On S_OK the errId is left out. Authenticate and Unlock pass one on every call, and 0 would
    // otherwise read as "internal failure".
    if (errId && hr != S_OK) {
        value.Add("errId", ZevactlValue::Number(*errId));
        value.Add("errIdMeaning", ZevactlValue::Text(ErrIdMeaning(*errId)));
    }
    if (!code.empty()) {
        value.Add("agentErrCode", ZevactlValue::Text(code));
        value.Add("agentErrCodeMeaning", ZevactlValue::Text(AgentErrCodeMeaning(code)));
    }
    // JSON gets its trailing newline here because Json() returns one line without it; Plain()
    // already ends each line.
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    // The exit code depends on the HRESULT alone; errId and the agent code change only the printed
    // text.
    return ExitCodeFor(hr);
}

// The login record the agent fills is not printed. Only the error record's errId and agent code
// reach the output, and the user shown is the id as packed into the record, after PutText's cut.
int ZevactlLogonCommands::Authenticate(const ZevactlAuthRequest& request) {
    ZEVAAUTHINFO info{};
    if (!FillAuthInfo(request, info)) {
        m_err << "zevactl: --medium takes 64 hexadecimal digits\n";
        // A FillAuthInfo failure ends the command before any agent call, with the exit code that
        // is also used for bad arguments.
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    // notice is set here rather than in FillAuthInfo, so Unlock can put its own value in the same
    // field.
    info.notice = request.notice ? 1 : 0;
    ZEVALOGININFO login{};
    ZEVAERRORINFO error{};
    const HRESULT hr = m_agent.ZEVAUserAuthenticate(&info, &login, &error);
    return Report("ZEVAUserAuthenticate", hr, error.errId, FieldText(error.agentErrCode),
                  FieldText(info.userId));
}

// Unlock ignores the request's notice flag and receives no agent error code, so Report gets an
// empty code. The user is printed only when the unlock succeeded.
int ZevactlLogonCommands::Unlock(const ZevactlAuthRequest& request) {
    ZEVAAUTHINFO info{};
    if (!FillAuthInfo(request, info)) {
        m_err << "zevactl: --medium takes 64 hexadecimal digits\n";
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    info.notice = ZEVACOM_NOTIFY_UNLOCK;
    std::int32_t errId = 0;
    const HRESULT hr = m_agent.ZEVAUserAuthenticateUnlock(&info, &errId);
    return Report("ZEVAUserAuthenticateUnlock", hr, errId, "", hr == S_OK ? FieldText(info.userId) : "");
}

int ZevactlLogonCommands::LoginNotify(const ZevactlWindowsLogon& logon) {
    ZEVALOGININFO login{};
    // Fetches the login record in force first and hands it back with the Windows account. When
    // that fetch fails, the report names ZEVAGetLoginInfomation and ZEVALoginNotify is not called.
    if (const HRESULT hr = m_agent.ZEVAGetLoginInfomation(&login); hr != S_OK)
        return Report("ZEVAGetLoginInfomation", hr, std::nullopt, "", "");
    // The product user's id and password stay empty in this record; only the Windows fields, the
    // session and the remote flag are sent.
    ZEVAAUTHINFO info{};
    PutText(info.winDomainName, logon.winDomain);
    PutText(info.winUserName, logon.winUser);
    PutText(info.winUserPasswd, logon.winPassword);
    info.sessionId = logon.sessionId;
    info.remote = logon.remote ? 1 : 0;
    return Report("ZEVALoginNotify", m_agent.ZEVALoginNotify(&info, &login), std::nullopt, "", "");
}

int ZevactlLogonCommands::LoginCancel() {
    return Report("ZEVALoginCancelNotify", m_agent.ZEVALoginCancelNotify(), std::nullopt, "", "");
}

int ZevactlLogonCommands::LogoutNotify(const std::string& winDomain, const std::string& winUser) {
    // Only the domain and user name are sent; the record's password fields stay zero.
    ZEVAAUTHINFO info{};
    PutText(info.winDomainName, winDomain);
    PutText(info.winUserName, winUser);
    return Report("ZEVALogoutNotify", m_agent.ZEVALogoutNotify(&info), std::nullopt, "", "");
}

int ZevactlLogonCommands::MakeLogout(std::int32_t sessionId, bool keepAuth) {
    // keepAuth goes to the agent as 1 or 0, and sessionId is passed unchanged, including the
    // default -1.
    return Report("ZEVAMakeUserLogout", m_agent.ZEVAMakeUserLogout(sessionId, keepAuth ? 1 : 0), std::nullopt,
                  "", "");
}
