// The computer's names in the registry, and the rules for account, computer
// and domain names.
#include "Platform/LastError.h"
#include "Platform/LsaAdmin.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"

namespace plat::lsa {

namespace {

// Both paths are relative to the LocalMachine hive, where ReadString and WriteString open them.
constexpr char16_t kComputerNameKey[] = u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr char16_t kTcpipKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char16_t kDefaultComputerName[] = u"ZEVA-PC";
constexpr std::size_t kMaxDnsNameChars = 253;
constexpr std::size_t kMaxDnsLabelChars = 63;

bool IsAsciiLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// A key or value that cannot be opened or read gives an empty string. A missing value therefore
// looks the same as an empty one, and the callers below fall back on that.
std::u16string ReadString(const char16_t* keyPath, const char16_t* valueName) {
    reg::Key key;
    std::u16string value;
    if (key.Open(reg::Hive::LocalMachine, keyPath) != ERROR_SUCCESS ||
        key.QueryString(valueName, value) != ERROR_SUCCESS)
        return {};
    return value;
}

// Create makes the key when it is missing; the LONG registry error is returned as a DWORD.
DWORD WriteString(const char16_t* keyPath, const char16_t* valueName, std::u16string_view value) {
    reg::Key key;
    if (const LONG error = key.Create(reg::Hive::LocalMachine, keyPath); error != ERROR_SUCCESS)
        return static_cast<DWORD>(error);
    return static_cast<DWORD>(key.SetString(valueName, value));
}

// A stored name is used only if it is a valid NetBIOS name, and then in upper case. "Office-1"
// reads as "OFFICE-1", while a missing or invalid value gives kDefaultComputerName.
std::u16string NetbiosName() {
    const std::u16string stored = ReadString(kComputerNameKey, u"ComputerName");
    return IsValidNetbiosName(stored) ? text::ToUpper(stored) : std::u16string(kDefaultComputerName);
}

// The stored host name must be a single non-empty label. "pc1" is kept, but "pc1.corp" has a dot
// and falls back to the NetBIOS name in lower case.
std::u16string DnsHostName() {
    const std::u16string stored = ReadString(kTcpipKey, u"Hostname");
    return IsValidDnsName(stored) && !stored.empty() && stored.find(u'.') == std::u16string::npos
               ? stored
               : text::ToLower(NetbiosName());
}

std::u16string DnsDomain() {
    const std::u16string stored = ReadString(kTcpipKey, u"Domain");
    // An empty string counts as a valid DNS name, so a missing value gives an empty domain.
    return IsValidDnsName(stored) ? stored : std::u16string();
}

} // namespace

// Case by case: "..  " fails as only dots and blanks, "a.b" passes, and "a:b" fails on the colon.
bool IsValidUserName(std::u16string_view user) {
    if (user.empty() || user.size() > kMaxUserNameChars)
        return false;
    bool onlyDotsAndBlanks = true;
    for (const char16_t c : user) {
        if (c < 0x20 || c == 0x7F ||
            std::u16string_view(u"\"/\\[]:;|=,+*?<>").find(c) != std::u16string_view::npos)
            return false;
        if (c >= 0xD800 && c <= 0xDFFF)
            return false; // no surrogate halves, paired or not: names stay in the basic plane
        if (c != u'.' && c != u' ')
            onlyDotsAndBlanks = false;
    }
    return !onlyDotsAndBlanks;
}

// ASCII letters, digits and '-' only. A trailing '-' is allowed, as only the first character is
// checked for it.
bool IsValidNetbiosName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxNetbiosNameChars || name.front() == u'-')
        return false;
    for (const char16_t c : name)
        if (!IsAsciiLetterOrDigit(c) && c != u'-')
            return false;
    return true;
}

// The string is walked label by label between dots. A leading, trailing or doubled dot makes an
// empty label, so "a..b" and "a." fail, while "corp.local" passes.
bool IsValidDnsName(std::u16string_view name) {
    if (name.empty())
        return true;
    if (name.size() > kMaxDnsNameChars)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find(u'.', start);
        const std::u16string_view label =
            name.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
        if (label.empty() || label.size() > kMaxDnsLabelChars || label.front() == u'-' ||
            label.back() == u'-')
            return false;
        for (const char16_t c : label)
            if (!IsAsciiLetterOrDigit(c) && c != u'-')
                return false;
        if (dot == std::u16string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool GetComputerNameEx(COMPUTER_NAME_FORMAT format, std::u16string& name) {
    // There is no default case, so a format number outside the four values falls through to the
    // error below.
    switch (format) {
    case ComputerNameNetBIOS:
        name = NetbiosName();
        return true;
    case ComputerNameDnsHostname:
        name = DnsHostName();
        return true;
    case ComputerNameDnsDomain:
        name = DnsDomain();
        return true;
    case ComputerNameDnsFullyQualified: {
        const std::u16string domain = DnsDomain();
        // Host "pc1" with domain "corp.local" gives "pc1.corp.local"; with no domain it gives just
        // "pc1".
        name = domain.empty() ? DnsHostName() : DnsHostName() + u"." + domain;
        return true;
    }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

bool GetComputerName(std::u16string& name) {
    return GetComputerNameEx(ComputerNameNetBIOS, name);
}

DWORD SetComputerName(std::u16string_view netbiosName) {
    if (!IsValidNetbiosName(netbiosName))
        return ERROR_INVALID_PARAMETER;
    // The NetBIOS name is written first. If that write fails the host name is not touched, but if
    // only the second write fails the first stays written.
    if (const DWORD error = WriteString(kComputerNameKey, u"ComputerName", text::ToUpper(netbiosName));
        error != ERROR_SUCCESS)
        return error;
    return WriteString(kTcpipKey, u"Hostname", text::ToLower(netbiosName));
}

DWORD SetDnsDomain(std::u16string_view dnsDomain) {
    if (!IsValidDnsName(dnsDomain))
        return ERROR_INVALID_PARAMETER;
    // An empty string passes validation and is stored as is, which DnsDomain reads back as no
    // domain.
    return WriteString(kTcpipKey, u"Domain", dnsDomain);
}

} // namespace plat::lsa
