// The one description of IZevaAgentCom as data: every method with its DISPID,
// name, parameters (kind and direction), guard and lock class, and every record
// with its size and text fields. The stub's dispatch, the proxy and the
// round-trip tests are driven from it; ZevaMethodBinding checks at compile time
// that each entry matches the C++ signature of its method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Interface/ZevaRecords.h"

using DISPID = std::int32_t;

// The kind of a parameter's value; the numbers are the value tags on the wire.
enum class ZevaParamKind : std::uint8_t { Int32 = 1, UInt32 = 2, Bstr = 3, Record = 4 };

// In values go only from caller to object, Out values only back, InOut both ways; ZevaParamMatches
// allows InOut only for records, so a scalar or text parameter is always In or Out.
enum class ZevaParamDirection : std::uint8_t { In, Out, InOut };

// Each value other than None equals its layout's position in kRecordLayouts plus one, which
// RecordsInTypeOrder checks, and FindZevaRecordLayout indexes by value - 1; None (0) therefore has
// no layout and gets null.
enum class ZevaRecordType : std::uint8_t {
    // The record value of every parameter that is not a record; ZevaParamEntry defaults to it.
    None,
    AuthInfo,
    LoginInfo,
    ErrorInfo,
    PolicyInfo,
    InterfaceIdInfo,
    ChangePassInfo,
    AgentInfo,
    MediaInfo,
    // A new type needs its layout appended at the matching position, the count of 9 in the
    // static_assert raised and a ZEVA_RECORD_TRAITS line in ZevaMethodBinding.h.
    NetworkAuthConf,
};

// Which callers a method serves.
enum class ZevaGuardClass : std::uint8_t {
    // In kMethods only DISPIDs 19 and 20 are Handshake and only 27 is LimitedUninitialized; all
    // others are Initialized, and no method uses None.
    Initialized,          // refused with S_FALSE, before the agent lock, until the handshake is done
    Handshake,            // refused with S_FALSE once the handshake is done
    LimitedUninitialized, // takes the agent lock first; an uninitialised caller gets a reduced answer
    None,                 // every caller
};

// How a method holds the agent lock.
enum class ZevaLockClass : std::uint8_t {
    // In kMethods DISPIDs 1, 3 and 5 release the lock while waiting and 30, 31 and 34 take none;
    // every other method holds it throughout.
    AgentLock,                     // for the whole method body
    AgentLockReleasedWhileWaiting, // released while it waits for products or a session
    None,                          // never
};

// A text field of a record: a NUL-terminated UTF-16 string in units code units.
struct ZevaTextField {
    // Byte offset from the start of the record, taken from offsetof; the largest record,
    // ZEVALOGININFO, is 4892 bytes, well inside uint16_t.
    std::uint16_t offset;
    // Capacity of the WCHAR array in code units, terminator included: its byte size over
    // sizeof(WCHAR), so agentErrCode's 12 bytes give 6.
    std::uint16_t units;
};

// Describes one record to code that handles its bytes without the C++ type: how long a record
// value is and where its strings lie.
struct ZevaRecordLayout {
    ZevaRecordType type;
    std::string_view name;
    // Equals sizeof the struct, which ZevaRecords.h pins with static_asserts, e.g. 3764 for
    // ZEVAAUTHINFO.
    std::uint32_t size;
    // Empty for records with no WCHAR arrays, such as ZEVAINTERFACEIDINFO and ZEVAMEDIAINFO.
    std::span<const ZevaTextField> textFields;
};

// One parameter as the table sees it; ZevaParamMatches compares kind, direction and record with
// the C++ parameter type by position, never by name.
struct ZevaParamEntry {
    std::string_view name;
    ZevaParamKind kind;
    ZevaParamDirection direction;
    // Defaulted so the In and Out helpers can omit it; only the Record helpers set it.
    ZevaRecordType record = ZevaRecordType::None;
};

struct ZevaMethodEntry {
    // Must equal the entry's index plus one, which MethodsInDispIdOrder enforces.
    DISPID dispId;
    std::string_view name;
    ZevaGuardClass guard;
    ZevaLockClass lock;
    // Empty for methods that take no parameters, e.g. DISPIDs 4, 16 and 31.
    std::span<const ZevaParamEntry> params;
};

namespace zeva_table_detail {

// Converts a byte offset and byte size into a text field: ZEVAAUTHINFO::passwd at offset 256 with
// 256 bytes becomes {256, 128}.
constexpr ZevaTextField Text(std::size_t offset, std::size_t bytes) {
    return {static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(bytes / sizeof(WCHAR))};
}
// Reads offset and size from the struct itself, so the table follows the declarations in
// ZevaRecords.h; sizeof on Record::field needs no object.
#define ZEVA_TEXT_FIELD(Record, field) Text(offsetof(Record, field), sizeof(Record::field))

// Every WCHAR array of ZEVAAUTHINFO; deviceName and mediaId are BYTE arrays and not text, so they
// are left out.
inline constexpr ZevaTextField kAuthInfoText[] = {
    ZEVA_TEXT_FIELD(ZEVAAUTHINFO, userId),           ZEVA_TEXT_FIELD(ZEVAAUTHINFO, passwd),
    ZEVA_TEXT_FIELD(ZEVAAUTHINFO, winDomainName),    ZEVA_TEXT_FIELD(ZEVAAUTHINFO, winUserName),
    ZEVA_TEXT_FIELD(ZEVAAUTHINFO, winUserPasswd),    ZEVA_TEXT_FIELD(ZEVAAUTHINFO, winDomainNameLogin),
    ZEVA_TEXT_FIELD(ZEVAAUTHINFO, winUserNameLogin),
};
// All twelve WCHAR arrays of ZEVALOGININFO; the BYTE arrays authMediaidId and deviceName are not
// listed.
inline constexpr ZevaTextField kLoginInfoText[] = {
    ZEVA_TEXT_FIELD(ZEVALOGININFO, userId),        ZEVA_TEXT_FIELD(ZEVALOGININFO, winDomainName),
    ZEVA_TEXT_FIELD(ZEVALOGININFO, winUserName),   ZEVA_TEXT_FIELD(ZEVALOGININFO, policyName),
    ZEVA_TEXT_FIELD(ZEVALOGININFO, policyFile),    ZEVA_TEXT_FIELD(ZEVALOGININFO, startDate),
    ZEVA_TEXT_FIELD(ZEVALOGININFO, endDate),       ZEVA_TEXT_FIELD(ZEVALOGININFO, userPolicyFile),
    ZEVA_TEXT_FIELD(ZEVALOGININFO, authMediaName), ZEVA_TEXT_FIELD(ZEVALOGININFO, userComment),
    ZEVA_TEXT_FIELD(ZEVALOGININFO, policyComment), ZEVA_TEXT_FIELD(ZEVALOGININFO, winStationName),
};
// Five characters plus the terminator, so units is 6.
inline constexpr ZevaTextField kErrorInfoText[] = {ZEVA_TEXT_FIELD(ZEVAERRORINFO, agentErrCode)};
inline constexpr ZevaTextField kPolicyInfoText[] = {ZEVA_TEXT_FIELD(ZEVAPOLICYINFO, version),
                                                    ZEVA_TEXT_FIELD(ZEVAPOLICYINFO, date)};
inline constexpr ZevaTextField kChangePassInfoText[] = {ZEVA_TEXT_FIELD(ZEVACHANGEPASSINFO, userId),
                                                        ZEVA_TEXT_FIELD(ZEVACHANGEPASSINFO, oldPasswd),
                                                        ZEVA_TEXT_FIELD(ZEVACHANGEPASSINFO, newPasswd)};
// Only admpwd is text; the five int32 fields that follow carry no strings.
inline constexpr ZevaTextField kAgentInfoText[] = {ZEVA_TEXT_FIELD(ZEVAAGENTINFO, admpwd)};
// address sits at offset 4, after the int32 en, and holds 256 units.
inline constexpr ZevaTextField kNetworkAuthConfText[] = {ZEVA_TEXT_FIELD(ZEVANETWORKAUTHCONF, address)};
#undef ZEVA_TEXT_FIELD

// Scalar and text entries keep record at None, the value ZevaParamMatches expects for non-record
// traits.
constexpr ZevaParamEntry In(std::string_view name, ZevaParamKind kind) {
    return {name, kind, ZevaParamDirection::In};
}
constexpr ZevaParamEntry Out(std::string_view name, ZevaParamKind kind) {
    return {name, kind, ZevaParamDirection::Out};
}
// Record entries fix kind to Record and name the type, which must equal ZevaRecordTraits of the
// C++ record for the signature check to pass.
constexpr ZevaParamEntry RecordIn(std::string_view name, ZevaRecordType record) {
    return {name, ZevaParamKind::Record, ZevaParamDirection::In, record};
}
constexpr ZevaParamEntry RecordOut(std::string_view name, ZevaRecordType record) {
    return {name, ZevaParamKind::Record, ZevaParamDirection::Out, record};
}
// Used only for AuthInfo in DISPIDs 1 and 2; the proxy packs the caller's record for InOut but a
// zeroed record for Out.
constexpr ZevaParamEntry RecordInOut(std::string_view name, ZevaRecordType record) {
    return {name, ZevaParamKind::Record, ZevaParamDirection::InOut, record};
}

using K = ZevaParamKind;
using R = ZevaRecordType;

// Each list follows the C++ parameter order of its method; names are labels only, as matching uses
// position, kind, direction and record.
inline constexpr ZevaParamEntry kUserAuthenticate[] = {
    RecordInOut("pInfo", R::AuthInfo), RecordOut("pLogin", R::LoginInfo), RecordOut("errInfo", R::ErrorInfo)};
inline constexpr ZevaParamEntry kUserAuthenticateUnlock[] = {RecordInOut("pInfo", R::AuthInfo),
                                                             Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kLoginNotify[] = {RecordIn("pInfo", R::AuthInfo),
                                                  RecordIn("pLogin", R::LoginInfo)};
inline constexpr ZevaParamEntry kLogoutNotify[] = {RecordIn("pInfo", R::AuthInfo)};
// Int32 and UInt32 are distinct kinds, so each entry must name the exact C++ scalar type of its
// parameter.
inline constexpr ZevaParamEntry kMakeUserLogout[] = {In("sessionId", K::Int32), In("keepAuth", K::Int32)};
inline constexpr ZevaParamEntry kAddUser[] = {In("userId", K::Bstr), In("password", K::Bstr),
                                              In("mode", K::Int32), In("userPolicyFile", K::Bstr),
                                              Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetUserDetail[] = {In("iCnt", K::Int32), In("userId", K::Bstr),
                                                    RecordOut("pLoginInfo", R::LoginInfo),
                                                    Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kDeleteUser[] = {In("userId", K::Bstr), Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kSetSingleSignOn[] = {In("userId", K::Bstr), In("winUserName", K::Bstr),
                                                      In("winPassword", K::Bstr),
                                                      In("winDomainName", K::Bstr), Out("errId", K::Int32)};
// A list comes back as one BSTR out value, not as an array.
inline constexpr ZevaParamEntry kGetProductNameList[] = {In("policyFile", K::Bstr),
                                                         Out("productInfo", K::Bstr), Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetProductComment[] = {In("policyFile", K::Bstr), In("productId", K::Bstr),
                                                        Out("prodctComment", K::Bstr),
                                                        Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetICCardNameList[] = {In("userId", K::Bstr), Out("iccardInfo", K::Bstr),
                                                        Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kAddICCard[] = {In("userId", K::Bstr), In("iccardName", K::Bstr),
                                                Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kDeleteICCard[] = {In("userId", K::Bstr), In("iccardName", K::Bstr),
                                                   Out("errId", K::Int32)};
// Out-only methods still list every parameter: the stub's invoker refuses with E_INVALIDARG unless
// there is one value per parameter.
inline constexpr ZevaParamEntry kGetPortCtrlComment[] = {Out("portctrlComment", K::Bstr),
                                                         Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetPolicyInfo[] = {
    In("policyFile", K::Bstr), RecordOut("policyInfo", R::PolicyInfo), Out("errId", K::Int32)};
// DISPIDs 19 and 20 form the handshake: an id text goes out, then a ZEVAINTERFACEIDINFO record
// comes back with productId.
inline constexpr ZevaParamEntry kGetInterfaceID[] = {Out("id", K::Bstr)};
inline constexpr ZevaParamEntry kInterfaceInitialize[] = {RecordIn("pIdInfo", R::InterfaceIdInfo),
                                                          In("productId", K::Bstr)};
inline constexpr ZevaParamEntry kInterfaceUnInitialize[] = {
    In("productId", K::Bstr), In("eventFlag", K::Int32), In("eventId", K::Int32)};
inline constexpr ZevaParamEntry kGetProfile[] = {Out("profile", K::Bstr)};
inline constexpr ZevaParamEntry kUserAuthenticateResponse[] = {In("productId", K::Bstr),
                                                               In("cont", K::Int32)};
inline constexpr ZevaParamEntry kGetPolicy[] = {In("policyType", K::Int32), In("userId", K::Bstr),
                                                Out("policy", K::Bstr)};
inline constexpr ZevaParamEntry kLogoutNotificationResponse[] = {In("productId", K::Bstr)};
inline constexpr ZevaParamEntry kGetAPStatusList[] = {Out("apStatusList", K::Bstr)};
// The same LoginInfo record GetUserDetail returns; DISPID 27 also answers callers that have not
// finished the handshake.
inline constexpr ZevaParamEntry kGetLoginInfomation[] = {RecordOut("pLoginInfo", R::LoginInfo)};
inline constexpr ZevaParamEntry kPasswordChange[] = {RecordIn("pInfo", R::ChangePassInfo),
                                                     Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetAgentInfo[] = {RecordOut("pAgentInfo", R::AgentInfo)};
// The only UInt32 input in the table; winErrorCode of DuplicateFile is the only UInt32 output.
inline constexpr ZevaParamEntry kStartAddMedia[] = {In("mediaType", K::UInt32)};
inline constexpr ZevaParamEntry kAddMedia[] = {In("userId", K::Bstr), In("entryName", K::Bstr),
                                               RecordIn("pMediaInfo", R::MediaInfo), Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetMedia[] = {In("userId", K::Bstr), In("entryName", K::Bstr),
                                               RecordOut("pMediaInfo", R::MediaInfo), Out("errId", K::Int32)};
// failIfExists travels as Int32; there is no Boolean kind.
inline constexpr ZevaParamEntry kDuplicateFile[] = {In("existingFileName", K::Bstr),
                                                    In("newFileName", K::Bstr), In("failIfExists", K::Int32),
                                                    Out("winErrorCode", K::UInt32)};
inline constexpr ZevaParamEntry kSetNetworkUser[] = {In("userId", K::Bstr), In("password", K::Bstr),
                                                     Out("errId", K::Int32)};
// Two outs and no inputs; the proxy packs an empty BSTR and 0 for them.
inline constexpr ZevaParamEntry kGetNetworkUser[] = {Out("userId", K::Bstr), Out("errId", K::Int32)};
inline constexpr ZevaParamEntry kGetNetworkAuthConf[] = {RecordOut("pConf", R::NetworkAuthConf)};

using G = ZevaGuardClass;
using L = ZevaLockClass;

// Positions follow ZevaRecordType from AuthInfo on; InterfaceIdInfo and MediaInfo pass {} because
// their only field is a BYTE array.
inline constexpr ZevaRecordLayout kRecordLayouts[] = {
    {ZevaRecordType::AuthInfo, "ZEVAAUTHINFO", sizeof(ZEVAAUTHINFO), kAuthInfoText},
    {ZevaRecordType::LoginInfo, "ZEVALOGININFO", sizeof(ZEVALOGININFO), kLoginInfoText},
    {ZevaRecordType::ErrorInfo, "ZEVAERRORINFO", sizeof(ZEVAERRORINFO), kErrorInfoText},
    {ZevaRecordType::PolicyInfo, "ZEVAPOLICYINFO", sizeof(ZEVAPOLICYINFO), kPolicyInfoText},
    {ZevaRecordType::InterfaceIdInfo, "ZEVAINTERFACEIDINFO", sizeof(ZEVAINTERFACEIDINFO), {}},
    {ZevaRecordType::ChangePassInfo, "ZEVACHANGEPASSINFO", sizeof(ZEVACHANGEPASSINFO), kChangePassInfoText},
    {ZevaRecordType::AgentInfo, "ZEVAAGENTINFO", sizeof(ZEVAAGENTINFO), kAgentInfoText},
    {ZevaRecordType::MediaInfo, "ZEVAMEDIAINFO", sizeof(ZEVAMEDIAINFO), {}},
    {ZevaRecordType::NetworkAuthConf, "ZEVANETWORKAUTHCONF", sizeof(ZEVANETWORKAUTHCONF),
     kNetworkAuthConfText},
};

// ZEVADuplicateFile copies files with the agent's rights, so it is served only
// to callers that passed the handshake; it still runs without the agent lock.
inline constexpr ZevaMethodEntry kMethods[] = {
    {1, "ZEVAUserAuthenticate", G::Initialized, L::AgentLockReleasedWhileWaiting, kUserAuthenticate},
    {2, "ZEVAUserAuthenticateUnlock", G::Initialized, L::AgentLock, kUserAuthenticateUnlock},
    {3, "ZEVALoginNotify", G::Initialized, L::AgentLockReleasedWhileWaiting, kLoginNotify},
    {4, "ZEVALoginCancelNotify", G::Initialized, L::AgentLock, {}},
    {5, "ZEVALogoutNotify", G::Initialized, L::AgentLockReleasedWhileWaiting, kLogoutNotify},
    {6, "ZEVAMakeUserLogout", G::Initialized, L::AgentLock, kMakeUserLogout},
    {7, "ZEVAAddUser", G::Initialized, L::AgentLock, kAddUser},
    {8, "ZEVAGetUserDetail", G::Initialized, L::AgentLock, kGetUserDetail},
    {9, "ZEVADeleteUser", G::Initialized, L::AgentLock, kDeleteUser},
    {10, "ZEVASetSingleSignOn", G::Initialized, L::AgentLock, kSetSingleSignOn},
    {11, "ZEVAGetProductNameList", G::Initialized, L::AgentLock, kGetProductNameList},
    {12, "ZEVAGetProductComment", G::Initialized, L::AgentLock, kGetProductComment},
    {13, "ZEVAGetICCardNameList", G::Initialized, L::AgentLock, kGetICCardNameList},
    {14, "ZEVAAddICCard", G::Initialized, L::AgentLock, kAddICCard},
    {15, "ZEVADeleteICCard", G::Initialized, L::AgentLock, kDeleteICCard},
    {16, "ZEVAStopAllProduct", G::Initialized, L::AgentLock, {}},
    {17, "ZEVAGetPortCtrlComment", G::Initialized, L::AgentLock, kGetPortCtrlComment},
    {18, "ZEVAGetPolicyInfo", G::Initialized, L::AgentLock, kGetPolicyInfo},
    {19, "ZEVAGetInterfaceID", G::Handshake, L::AgentLock, kGetInterfaceID},
    {20, "ZEVAInterfaceInitialize", G::Handshake, L::AgentLock, kInterfaceInitialize},
    {21, "ZEVAInterfaceUnInitialize", G::Initialized, L::AgentLock, kInterfaceUnInitialize},
    {22, "ZEVAGetProfile", G::Initialized, L::AgentLock, kGetProfile},
    {23, "ZEVAUserAuthenticateResponse", G::Initialized, L::AgentLock, kUserAuthenticateResponse},
    {24, "ZEVAGetPolicy", G::Initialized, L::AgentLock, kGetPolicy},
    {25, "ZEVALogoutNotificationResponse", G::Initialized, L::AgentLock, kLogoutNotificationResponse},
    {26, "ZEVAGetAPStatusList", G::Initialized, L::AgentLock, kGetAPStatusList},
    {27, "ZEVAGetLoginInfomation", G::LimitedUninitialized, L::AgentLock, kGetLoginInfomation},
    {28, "ZEVAPasswordChange", G::Initialized, L::AgentLock, kPasswordChange},
    {29, "ZEVAGetAgentInfo", G::Initialized, L::AgentLock, kGetAgentInfo},
    {30, "ZEVAStartAddMedia", G::Initialized, L::None, kStartAddMedia},
    {31, "ZEVAEndAddMedia", G::Initialized, L::None, {}},
    {32, "ZEVAAddMedia", G::Initialized, L::AgentLock, kAddMedia},
    {33, "ZEVAGetMedia", G::Initialized, L::AgentLock, kGetMedia},
    {34, "ZEVADuplicateFile", G::Initialized, L::None, kDuplicateFile},
    {35, "ZEVASetNetworkUser", G::Initialized, L::AgentLock, kSetNetworkUser},
    {36, "ZEVAGetNetworkUser", G::Initialized, L::AgentLock, kGetNetworkUser},
    {37, "ZEVAGetNetworkAuthConf", G::Initialized, L::AgentLock, kGetNetworkAuthConf},
};

// Entry i must carry DISPID i + 1, the layout FindZevaMethod(DISPID) needs to index by dispId - 1;
// any gap or swap fails the static_assert below.
constexpr bool MethodsInDispIdOrder() {
    for (std::size_t i = 0; i < std::size(kMethods); ++i)
        if (kMethods[i].dispId != static_cast<DISPID>(i + 1))
            return false;
    return true;
}
// Entry i must have type value i + 1, e.g. AuthInfo (1) at index 0, matching
// FindZevaRecordLayout's index - 1.
constexpr bool RecordsInTypeOrder() {
    for (std::size_t i = 0; i < std::size(kRecordLayouts); ++i)
        if (static_cast<std::size_t>(kRecordLayouts[i].type) != i + 1)
            return false;
    return true;
}
// Adding a method means appending it with the next DISPID and raising this count.
static_assert(std::size(kMethods) == 37 && MethodsInDispIdOrder());
// Nine layouts, one for each ZevaRecordType except None.
static_assert(std::size(kRecordLayouts) == 9 && RecordsInTypeOrder());

} // namespace zeva_table_detail

// Method n (DISPID n) is entry n - 1; record type t is layout t - 1.
inline constexpr std::span<const ZevaMethodEntry> kZevaMethods = zeva_table_detail::kMethods;
// These spans are what the lookups in ZevaMethodTable.cpp index and scan.
inline constexpr std::span<const ZevaRecordLayout> kZevaRecordLayouts = zeva_table_detail::kRecordLayouts;

// The method with that DISPID (1 to 37), or null.
const ZevaMethodEntry* FindZevaMethod(DISPID dispId);
// The method of that name (exact spelling), or null.
const ZevaMethodEntry* FindZevaMethod(std::string_view name);
// The layout of a record type, or null for ZevaRecordType::None.
const ZevaRecordLayout* FindZevaRecordLayout(ZevaRecordType type);
