/*
 * Implements zevactl's one-call commands. Each calls one agent method and, only on S_OK, builds a
 * ZevactlValue from the returned record, BSTR or line list and hands it to Done, which prints it
 * as JSON or plain text on the out stream. Any other result, S_FALSE included, goes to NotDone,
 * which always writes a one-line message on err, also writes a JSON error object on out in JSON
 * mode, and returns the exit code ExitCodeFor gives. Text crosses the interface as UTF-16 through
 * FromUtf8 and ToUtf8, and fixed record fields are turned into text by the ZevactlFields helpers.
 */
#include "ZevactlCommands.h"

#include <sstream>
#include <vector>

#include "Platform/Media.h"
#include "ZevactlAdminCommands.h"
#include "ZevactlFields.h"

namespace {

using plat::text::FromUtf8;
using plat::text::ToUtf8;

ZevactlValue Text(const std::string& text) {
    return ZevactlValue::Text(text);
}

// Splits a text at CR LF (a trailing CR LF ends the last line).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        // A lone LF or CR stays inside the line. Example: "a\r\nb" gives "a" and "b", "a\r\n"
        // gives only "a", "a\r\n\r\nb" gives "a", "" and "b", and an empty text gives no lines.
        std::string::size_type end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Skips the two characters of the CR LF. When none is left, end is the size, so start
        // passes it and the loop stops.
        start = end + 2;
    }
    return lines;
}

// getline keeps empty fields between separators but yields none for a trailing separator or an
// empty text. Example: "a\t\tb" gives "a", "" and "b", while "a\t" gives only "a".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// The status codes of the agent's product status list and their names.
struct ApStatusCode {
    const char* code;
    std::int64_t status;
    const char* state;
};
constexpr ApStatusCode kApStatusCodes[] = {{"1", 1, "running"}, {"2", 2, "stopped"}};
constexpr ApStatusCode kApStatusUnknown = {"0", 0, "unknown"};

// Matches the code text exactly, so "9", "" or " 1" all fall back to status 0, "unknown".
const ApStatusCode& FindApStatus(const std::string& code) {
    for (const ApStatusCode& known : kApStatusCodes) {
        if (code == known.code)
            return known;
    }
    return kApStatusUnknown;
}

} // namespace

// Only references are kept, so the agent and both streams must outlive the commands object.
ZevactlCommands::ZevactlCommands(IZevaAgentCom& agent, bool json, std::ostream& out, std::ostream& err)
    : m_agent(agent), m_json(json), m_out(out), m_err(err) {}

int ZevactlCommands::Done(const ZevactlValue& value) {
    // JSON output gets a newline here, while plain output is written exactly as Plain returns it.
    m_out << (m_json ? value.Json() + "\n" : value.Plain());
    return ZEVACTL_EXIT_OK;
}

// The JSON error object goes to out so that a reader parsing JSON sees the failure, and the human
// line always goes to err. S_FALSE is worded as refused, and any other result as failed. Example:
// ZEVAAddMedia with S_FALSE, errId 3 and a meaning prints "zevactl: ZEVAAddMedia refused (<hr
// text>, errId 3: <meaning>)".
int ZevactlCommands::NotDone(const char* method, HRESULT hr, std::optional<std::int32_t> errId,
                             const char* meaning) {
    ZevactlValue value = ZevactlValue::Object();
    value.Add("method", Text(method)).Add("result", Text(HresultText(hr)));
    // The errId is added whenever the caller passed one, even if the agent left it at its initial
    // 0.
    if (errId)
        value.Add("errId", ZevactlValue::Number(*errId));
    if (meaning)
        value.Add("errIdMeaning", Text(meaning));
    if (m_json)
        m_out << value.Json() << "\n";
    m_err << "zevactl: " << method << (hr == S_FALSE ? " refused" : " failed") << " (" << HresultText(hr)
          << (errId ? ", errId " + std::to_string(*errId) : std::string())
          << (meaning ? std::string(": ") + meaning : std::string()) << ")\n";
    return ExitCodeFor(hr);
}

int ZevactlCommands::LoginInfo() {
    ZEVALOGININFO info{};
    // Only S_OK counts as success, and info is read only after it.
    if (const HRESULT hr = m_agent.ZEVAGetLoginInfomation(&info); hr != S_OK)
        return NotDone("ZEVAGetLoginInfomation", hr);
    // The last byte of deviceName is printed separately as autoLoginMark, and the name is taken
    // from the bytes before it. For a 32-byte field, the name comes from bytes 0 to 30 and the
    // mark is byte 31.
    constexpr std::size_t kMarkOffset = sizeof info.deviceName - 1;
    ZevactlValue value = ZevactlValue::Object();
    value.Add("loginSeq", ZevactlValue::Number(info.loginSeq))
        .Add("userId", Text(FieldText(info.userId)))
        .Add("winDomainName", Text(FieldText(info.winDomainName)))
        .Add("winUserName", Text(FieldText(info.winUserName)))
        .Add("policyName", Text(FieldText(info.policyName)))
        .Add("policyFile", Text(FieldText(info.policyFile)))
        .Add("startDate", Text(FieldText(info.startDate)))
        .Add("endDate", Text(FieldText(info.endDate)))
        .Add("userPolicyFile", Text(FieldText(info.userPolicyFile)))
        .Add("policyMode", ZevactlValue::Number(info.policyMode))
        .Add("sso", ZevactlValue::Number(info.sso))
        .Add("auth", ZevactlValue::Number(info.auth))
        .Add("authMediaType", ZevactlValue::Number(info.authMediaType))
        .Add("authMediaName", Text(FieldText(info.authMediaName)))
        .Add("authMediaidId", Text(HexText(info.authMediaidId, sizeof info.authMediaidId)))
        .Add("deviceName", Text(ByteNameText(info.deviceName, kMarkOffset)))
        .Add("autoLoginMark", ZevactlValue::Number(info.deviceName[kMarkOffset]))
        .Add("userComment", Text(FieldText(info.userComment)))
        .Add("policyComment", Text(FieldText(info.policyComment)))
        .Add("sessionId", ZevactlValue::Number(info.sessionId))
        .Add("winStationName", Text(FieldText(info.winStationName)))
        .Add("remote", ZevactlValue::Number(info.remote));
    return Done(value);
}

int ZevactlCommands::AgentInfo() {
    ZEVAAGENTINFO info{};
    if (const HRESULT hr = m_agent.ZEVAGetAgentInfo(&info); hr != S_OK)
        return NotDone("ZEVAGetAgentInfo", hr);
    ZevactlValue value = ZevactlValue::Object();
    value.Add("admpwd", Text(FieldText(info.admpwd)))
        .Add("useallusers", ZevactlValue::Number(info.useallusers))
        .Add("minLength", ZevactlValue::Number(info.minLength))
        .Add("lockcount", ZevactlValue::Number(info.lockcount))
        .Add("period", ZevactlValue::Number(info.period))
        .Add("displayZeUser", ZevactlValue::Number(info.displayZeUser));
    return Done(value);
}

int ZevactlCommands::Profile() {
    BSTR profile;
    // profile is left unset and read only after S_OK. It is printed as a document value, not as
    // quoted text.
    if (const HRESULT hr = m_agent.ZEVAGetProfile(&profile); hr != S_OK)
        return NotDone("ZEVAGetProfile", hr);
    return Done(ZevactlValue::Object().Add("profile", ZevactlValue::Document(ToUtf8(profile))));
}

int ZevactlCommands::Policy(std::int32_t policyType, const std::string& userId) {
    BSTR policy;
    // policyType is passed to the agent unchecked.
    if (const HRESULT hr = m_agent.ZEVAGetPolicy(policyType, FromUtf8(userId), &policy); hr != S_OK)
        return NotDone("ZEVAGetPolicy", hr);
    return Done(ZevactlValue::Object().Add("policy", ZevactlValue::Document(ToUtf8(policy))));
}

int ZevactlCommands::PolicyInfo(const std::string& policyFile) {
    ZEVAPOLICYINFO info{};
    // Starts at 0 so that a refusal where the agent sets no errId still reports a defined number.
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVAGetPolicyInfo(FromUtf8(policyFile), &info, &errId); hr != S_OK)
        return NotDone("ZEVAGetPolicyInfo", hr, errId);
    ZevactlValue value = ZevactlValue::Object();
    value.Add("version", Text(FieldText(info.version))).Add("date", Text(FieldText(info.date)));
    return Done(value);
}

int ZevactlCommands::Products(const std::string& policyFile) {
    BSTR productInfo;
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVAGetProductNameList(FromUtf8(policyFile), &productInfo, &errId);
        hr != S_OK)
        return NotDone("ZEVAGetProductNameList", hr, errId);
    // One line per product: id, status, version and display name, TAB separated.
    ZevactlValue products = ZevactlValue::List();
    for (const std::string& line : Lines(ToUtf8(productInfo))) {
        std::vector<std::string> parts = Split(line, '\t');
        // Pads a short line with empty fields and drops any fields past the fourth. Example:
        // "p1\t1" gives status "1" with an empty version and name, and a blank line in the middle
        // yields a product whose four fields are all empty. Status stays text here, unlike in
        // ApStatus.
        parts.resize(4);
        ZevactlValue product = ZevactlValue::Object();
        product.Add("productId", Text(parts[0]))
            .Add("status", Text(parts[1]))
            .Add("version", Text(parts[2]))
            .Add("name", Text(parts[3]));
        products.Append(product);
    }
    return Done(ZevactlValue::Object().Add("products", products));
}

int ZevactlCommands::ApStatus() {
    BSTR statusList;
    if (const HRESULT hr = m_agent.ZEVAGetAPStatusList(&statusList); hr != S_OK)
        return NotDone("ZEVAGetAPStatusList", hr);
    // One line per watched product: "id:status".
    ZevactlValue products = ZevactlValue::List();
    for (const std::string& line : Lines(ToUtf8(statusList))) {
        // The last colon splits the line, so an id that itself holds colons keeps all of them.
        // Without a colon, the whole line becomes the id and the status is unknown.
        const std::string::size_type colon = line.rfind(':');
        // Example: "p1:2" gives id p1, status 2, "stopped", and "p1:9" gives status 0, "unknown".
        const ApStatusCode& status =
            FindApStatus(colon == std::string::npos ? std::string() : line.substr(colon + 1));
        ZevactlValue product = ZevactlValue::Object();
        product.Add("productId", Text(line.substr(0, colon)))
            .Add("status", ZevactlValue::Number(status.status))
            .Add("state", Text(status.state));
        products.Append(product);
    }
    return Done(ZevactlValue::Object().Add("products", products));
}

int ZevactlCommands::NetworkUser() {
    BSTR userId;
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVAGetNetworkUser(&userId, &errId); hr != S_OK)
        return NotDone("ZEVAGetNetworkUser", hr, errId);
    return Done(ZevactlValue::Object().Add("networkUser", Text(ToUtf8(userId))));
}

int ZevactlCommands::SetNetworkUser(const std::string& userId, const std::string& password) {
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVASetNetworkUser(FromUtf8(userId), FromUtf8(password), &errId);
        hr != S_OK)
        return NotDone("ZEVASetNetworkUser", hr, errId);
    // Echoes the user id that was given rather than one read back from the agent, and the password
    // is never printed.
    return Done(ZevactlValue::Object().Add("networkUser", Text(userId)));
}

int ZevactlCommands::NetworkConf() {
    ZEVANETWORKAUTHCONF conf{};
    if (const HRESULT hr = m_agent.ZEVAGetNetworkAuthConf(&conf); hr != S_OK)
        return NotDone("ZEVAGetNetworkAuthConf", hr);
    ZevactlValue value = ZevactlValue::Object();
    value.Add("en", ZevactlValue::Number(conf.en))
        .Add("address", Text(FieldText(conf.address)))
        .Add("port", ZevactlValue::Number(conf.port))
        .Add("connectInterval", ZevactlValue::Number(conf.connectInterval))
        .Add("maxConnectInterval", ZevactlValue::Number(conf.maxConnectInterval))
        .Add("connectRetryNum", ZevactlValue::Number(conf.connectRetryNum));
    return Done(value);
}

int ZevactlCommands::StopAll() {
    if (const HRESULT hr = m_agent.ZEVAStopAllProduct(); hr != S_OK)
        return NotDone("ZEVAStopAllProduct", hr);
    // The agent method returns no data, so a fixed "done" marks success.
    return Done(ZevactlValue::Object().Add("stopAllProduct", Text("done")));
}

int ZevactlCommands::AddMedia(const std::string& userId, const std::string& entryName,
                              const std::string& mediumHex) {
    plat::media::MediumId id{};
    // A malformed id is rejected before the agent is called.
    if (!plat::media::ParseMediumId(mediumHex, id)) {
        m_err << "zevactl: --id takes 64 hexadecimal digits\n";
        return ZEVACTL_EXIT_UNREACHABLE;
    }
    ZEVAMEDIAINFO medium{};
    // The parsed bytes are written from the start of mediaId, and every other field of the record
    // stays zero from the value-initialisation above.
    std::copy(id.begin(), id.end(), medium.mediaId);
    std::int32_t errId = 0;
    if (const HRESULT hr = m_agent.ZEVAAddMedia(FromUtf8(userId), FromUtf8(entryName), &medium, &errId);
        hr != S_OK)
        return NotDone("ZEVAAddMedia", hr, errId,
                       ZevactlAdminCommands::ResultMeaning(ZevactlAdminMethod::Media, errId));
    // Prints the id as MediumIdText formats the parsed bytes, not the text as it was typed.
    return Done(ZevactlValue::Object()
                    .Add("userId", Text(userId))
                    .Add("mediaName", Text(entryName))
                    .Add("mediaId", Text(plat::media::MediumIdText(id))));
}
