/*
 * Carries out zevactl's user and medium administration by calling the agent interface and printing
 * each result as JSON or as plain text. Each command method makes one agent call; Users loops over
 * it and Passwd fills fixed buffers around it. On anything but S_OK, the method name, HRESULT and
 * errId go to Refused, which prints a JSON record when JSON is on plus a line on the error stream,
 * and picks the exit code. ResultMeaning turns errId into words, and the wording depends on which
 * group of methods returned the code.
 */
#include "ZevactlAdminCommands.h"

#include <vector>

#include "ZevactlFields.h"
#include "ZevactlSession.h"
#include "ZevactlValue.h"

namespace {

using plat::text::FromUtf8;
using plat::text::ToUtf8;

ZevactlValue Text(const std::string& text) {
    return ZevactlValue::Text(text);
}

// The user store's "no such user": also the end of the user list.
constexpr std::int32_t kNotFound = 2;

// Empty text gives no parts rather than one empty part; "a\tb\t" gives "a", "b" and "". When no
// tab is left, tab - start is huge, so substr takes the rest.
std::vector<std::string> SplitAtTabs(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type tab = text.find('\t', start);
        parts.push_back(text.substr(start, tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// Every text field goes through FieldText, and the three numeric fields stay numbers.
ZevactlValue UserValue(const ZEVALOGININFO& user) {
    ZevactlValue value = ZevactlValue::Object();
    value.Add("userId", Text(FieldText(user.userId)))
        .Add("winDomainName", Text(FieldText(user.winDomainName)))
        .Add("winUserName", Text(FieldText(user.winUserName)))
        .Add("policyName", Text(FieldText(user.policyName)))
        .Add("policyFile", Text(FieldText(user.policyFile)))
        .Add("startDate", Text(FieldText(user.startDate)))
        .Add("endDate", Text(FieldText(user.endDate)))
        .Add("userPolicyFile", Text(FieldText(user.userPolicyFile)))
        .Add("sso", ZevactlValue::Number(user.sso))
        .Add("auth", ZevactlValue::Number(user.auth))
        .Add("authMediaType", ZevactlValue::Number(user.authMediaType))
        .Add("authMediaName", Text(FieldText(user.authMediaName)))
        .Add("userComment", Text(FieldText(user.userComment)))
        .Add("policyComment", Text(FieldText(user.policyComment)));
    return value;
}

} // namespace

ZevactlAdminCommands::ZevactlAdminCommands(IZevaAgentCom& agent, bool json, std::ostream& out,
                                           std::ostream& err)
    : m_agent(agent), m_json(json), m_out(out), m_err(err) {}

const char* ZevactlAdminCommands::ResultMeaning(ZevactlAdminMethod method, std::int32_t code) {
    // Password codes have their own table because they mean different things: here 0 and 1 are
    // both failures, while in the other table 0 is done.
    if (method == ZevactlAdminMethod::Password) {
        switch (code) {
        case 0:
            return "the user file cannot be read";
        case 1:
            return "the old password is wrong";
        case 8:
            return "the new password is shorter than the profile allows";
        case 9:
            return "no such user, or the password could not be stored";
        default:
            return "unknown";
        }
    }
    switch (code) {
    case 0:
        return "done";
    case 1:
        // Code 1 has a different meaning for the medium methods than for the user store methods.
        return method == ZevactlAdminMethod::Media
                   ? "the user file cannot be read or written, or no single medium (or no medium of that "
                     "name)"
                   : "the agent or the user file refused (not ready, unreadable or unwritable)";
    case kNotFound:
        return "no such user";
    case 5:
        return "the user already exists";
    case 7:
        return "the user already has a medium of that name";
    case 8:
        return "the medium is registered already";
    default:
        return "unknown";
    }
}

int ZevactlAdminCommands::Refused(const char* method, HRESULT hr, std::int32_t errId,
                                  ZevactlAdminMethod kind) {
    ZevactlValue value = ZevactlValue::Object();
    value.Add("method", Text(method))
        .Add("result", Text(HresultText(hr)))
        .Add("errId", ZevactlValue::Number(errId))
        .Add("errIdMeaning", Text(ResultMeaning(kind, errId)));
    // With JSON on, the record goes to the output stream in addition to the line on the error
    // stream, so a JSON reader also sees the failure.
    if (m_json)
        m_out << value.Json() << "\n";
    // S_FALSE is worded as "refused" and any other failing HRESULT as "failed".
    m_err << "zevactl: " << method << (hr == S_FALSE ? " refused" : " failed") << " (" << HresultText(hr)
          << ", errId " << errId << ": " << ResultMeaning(kind, errId) << ")\n";
    // S_OK maps to the refused exit code; any other HRESULT goes through ExitCodeFor.
    return hr == S_OK ? ZEVACTL_EXIT_REFUSED : ExitCodeFor(hr);
}

int ZevactlAdminCommands::Users() {
    ZevactlValue users = ZevactlValue::List();
    // Indexes are asked for from 0 with an empty id. S_FALSE with kNotFound marks the end of the
    // list, and any other non-S_OK result ends the command through Refused. Each round starts from
    // a zeroed structure.
    for (std::int32_t index = 0;; ++index) {
        ZEVALOGININFO user{};
        std::int32_t errId = 0;
        const HRESULT hr = m_agent.ZEVAGetUserDetail(index, u"", &user, &errId);
        if (hr != S_OK) {
            if (hr == S_FALSE && errId == kNotFound)
                break;
            return Refused("ZEVAGetUserDetail", hr, errId, ZevactlAdminMethod::UserStore);
        }
        // The listing keeps only four fields per user; UserShow gives all of them.
        users.Append(ZevactlValue::Object()
                         .Add("userId", Text(FieldText(user.userId)))
                         .Add("policyName", Text(FieldText(user.policyName)))
                         .Add("auth", ZevactlValue::Number(user.auth))
                         .Add("authMediaName", Text(FieldText(user.authMediaName))));
    }
    const ZevactlValue value = ZevactlValue::Object().Add("users", users);
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::UserShow(const std::string& userId) {
    ZEVALOGININFO user{};
    std::int32_t errId = 0;
    // Here the user is looked up by id, with index 0.
    if (const HRESULT hr = m_agent.ZEVAGetUserDetail(0, FromUtf8(userId), &user, &errId); hr != S_OK)
        return Refused("ZEVAGetUserDetail", hr, errId, ZevactlAdminMethod::UserStore);
    const ZevactlValue value = UserValue(user);
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::UserDelete(const std::string& userId) {
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVADeleteUser(FromUtf8(userId), &errId); hr != S_OK)
        return Refused("ZEVADeleteUser", hr, errId, ZevactlAdminMethod::UserStore);
    const ZevactlValue value = ZevactlValue::Object().Add("deleted", Text(userId));
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::UserSso(const std::string& userId, const std::string& winUser,
                                  const std::string& winDomain, const std::string& winPassword) {
    std::int32_t errId = 0;
    // The agent takes the password before the domain, which is not the order of this method's
    // parameters.
    if (const HRESULT hr = m_agent.ZEVASetSingleSignOn(FromUtf8(userId), FromUtf8(winUser),
                                                       FromUtf8(winPassword), FromUtf8(winDomain), &errId);
        hr != S_OK)
        return Refused("ZEVASetSingleSignOn", hr, errId, ZevactlAdminMethod::UserStore);
    const ZevactlValue value = ZevactlValue::Object()
                                   .Add("userId", Text(userId))
                                   .Add("winUserName", Text(winUser))
                                   .Add("winDomainName", Text(winDomain));
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::UserAdd(const std::string& ids, std::int32_t mode, const std::string& password,
                                  const std::string& userPolicyFile) {
    // The ids are tab-separated, so the number of parts is how many users the call should add. An
    // empty string gives 0.
    const size_t wanted = SplitAtTabs(ids).size();
    std::int32_t count = 0;
    const HRESULT hr =
        m_agent.ZEVAAddUser(FromUtf8(ids), FromUtf8(password), mode, FromUtf8(userPolicyFile), &count);
    if (hr != S_OK)
        return Refused("ZEVAAddUser", hr, count, ZevactlAdminMethod::UserStore);
    ZevactlValue value = ZevactlValue::Object();
    value.Add("method", Text("ZEVAAddUser")).Add("succeeded", ZevactlValue::Number(count));
    // A negative count and a zero count each get their own meaning.
    if (count < 0)
        value.Add("meaning", Text("the user policy file has a version this agent does not take"));
    else if (count == 0)
        value.Add("meaning",
                  Text("nothing was done: not ready, or the user policy file or user file unreadable, "
                       "or every user failed (see the security log)"));
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    // Success requires every listed id to be added: three ids with count 2 give the refused exit
    // although the result is printed. An empty id list with count 0 gives OK.
    return count >= 0 && static_cast<size_t>(count) == wanted ? ZEVACTL_EXIT_OK : ZEVACTL_EXIT_REFUSED;
}

int ZevactlAdminCommands::MediaAddFromReader(const std::string& userId, const std::string& name) {
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVAAddICCard(FromUtf8(userId), FromUtf8(name), &errId); hr != S_OK)
        return Refused("ZEVAAddICCard", hr, errId, ZevactlAdminMethod::Media);
    const ZevactlValue value =
        ZevactlValue::Object().Add("userId", Text(userId)).Add("mediaName", Text(name));
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::MediaList(const std::string& userId) {
    BSTR names;
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVAGetICCardNameList(FromUtf8(userId), &names, &errId); hr != S_OK)
        return Refused("ZEVAGetICCardNameList", hr, errId, ZevactlAdminMethod::Media);
    ZevactlValue list = ZevactlValue::List();
    // The agent's tab-separated names become list items; an empty answer gives an empty list.
    for (const std::string& name : SplitAtTabs(ToUtf8(names)))
        list.Append(Text(name));
    const ZevactlValue value = ZevactlValue::Object().Add("userId", Text(userId)).Add("media", list);
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::MediaDelete(const std::string& userId, const std::string& name) {
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVADeleteICCard(FromUtf8(userId), FromUtf8(name), &errId); hr != S_OK)
        return Refused("ZEVADeleteICCard", hr, errId, ZevactlAdminMethod::Media);
    const ZevactlValue value = ZevactlValue::Object().Add("userId", Text(userId)).Add("deleted", Text(name));
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

int ZevactlAdminCommands::Passwd(const std::string& userId, const std::string& oldPassword,
                                 const std::string& newPassword) {
    ZEVACHANGEPASSINFO info{};
    // The text is converted to UTF-16 and must be strictly shorter than the field. The zeroed
    // info{} then supplies the terminating zero after the copied characters.
    const auto put = [](auto& field, const std::string& text) {
        const std::u16string wide = FromUtf8(text);
        if (wide.size() >= std::size(field))
            return false;
        std::copy(wide.begin(), wide.end(), field);
        return true;
    };
    if (!put(info.userId, userId) || !put(info.oldPasswd, oldPassword) || !put(info.newPasswd, newPassword)) {
        m_err << "zevactl: a user id or password is longer than 127 characters\n";
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    info.checkFlag = 1;
    std::int32_t errId = 0;
    const HRESULT hr = m_agent.ZEVAPasswordChange(&info, &errId);
    // Both password fields are wiped after the call whatever its result, before Refused can
    // return.
    std::fill(std::begin(info.oldPasswd), std::end(info.oldPasswd), u'\0');
    std::fill(std::begin(info.newPasswd), std::end(info.newPasswd), u'\0');
    if (hr != S_OK)
        return Refused("ZEVAPasswordChange", hr, errId, ZevactlAdminMethod::Password);
    const ZevactlValue value = ZevactlValue::Object().Add("passwordChanged", Text(userId));
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}
