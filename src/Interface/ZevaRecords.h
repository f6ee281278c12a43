// The fixed-layout records of the agent interface, shared byte for byte by the
// agent and every client. Offsets and sizes are part of the contract; each one
// is checked below. Text fields hold NUL-terminated UTF-16 strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/Types.h"

// Login sequence states of ZEVALOGININFO::loginSeq.
constexpr std::int32_t ZEVACOM_LOGINSEQ_NONE = 0;
constexpr std::int32_t ZEVACOM_LOGINSEQ_AUTH = 1;
constexpr std::int32_t ZEVACOM_LOGINSEQ_LOGIN = 2;
constexpr std::int32_t ZEVACOM_LOGINSEQ_NOWLOGOUT = 3;

// Request kinds of ZEVAAUTHINFO::notice for ZEVAUserAuthenticateUnlock.
constexpr std::int32_t ZEVACOM_NOTIFY_UNLOCK = 0;
constexpr std::int32_t ZEVACOM_NOTIFY_SAVEPASSWD = 1;
constexpr std::int32_t ZEVACOM_NOTIFY_FINGERLOCK_DISABLE = 2;
constexpr std::int32_t ZEVACOM_NOTIFY_FINGERLOCK_ENABLE = 3;

// Automatic-login mark, the last byte of ZEVALOGININFO::deviceName (2: the key
// server confirmed the user).
constexpr BYTE ZEVA_NETWORKUSE_NONE = 0;
constexpr BYTE ZEVA_NETWORKUSE_AUTOLOGIN = 1;
constexpr BYTE ZEVA_NETWORKUSE_KEYSERVER = 2;

// The event a log-stopping product asks for when it unregisters.
constexpr std::int32_t ZEVACOM_EVENT_LOGSTOP = 8;

// Filled by the caller of authentication, partly filled back by the agent.
struct ZEVAAUTHINFO {
    WCHAR userId[128];
    WCHAR passwd[128];
    std::int32_t notice; // approval wanted (authentication) or the ZEVACOM_NOTIFY_* kind (unlock)
    std::int32_t useSSO;
    WCHAR winDomainName[256];
    WCHAR winUserName[256];
    WCHAR winUserPasswd[512];
    WCHAR winDomainNameLogin[256];
    WCHAR winUserNameLogin[256];
    std::int32_t sessionId; // -1: not known to the caller
    std::int32_t remote;
    BYTE deviceName[128];
    std::int32_t authMediaType2; // 3: the medium is identified by mediaId
    BYTE mediaId[32];
};
static_assert(sizeof(ZEVAAUTHINFO) == 3764);
static_assert(alignof(ZEVAAUTHINFO) == 4);
static_assert(offsetof(ZEVAAUTHINFO, userId) == 0);
static_assert(offsetof(ZEVAAUTHINFO, passwd) == 256);
static_assert(offsetof(ZEVAAUTHINFO, notice) == 512);
static_assert(offsetof(ZEVAAUTHINFO, useSSO) == 516);
static_assert(offsetof(ZEVAAUTHINFO, winDomainName) == 520);
static_assert(offsetof(ZEVAAUTHINFO, winUserName) == 1032);
static_assert(offsetof(ZEVAAUTHINFO, winUserPasswd) == 1544);
static_assert(offsetof(ZEVAAUTHINFO, winDomainNameLogin) == 2568);
static_assert(offsetof(ZEVAAUTHINFO, winUserNameLogin) == 3080);
static_assert(offsetof(ZEVAAUTHINFO, sessionId) == 3592);
static_assert(offsetof(ZEVAAUTHINFO, remote) == 3596);
static_assert(offsetof(ZEVAAUTHINFO, deviceName) == 3600);
static_assert(offsetof(ZEVAAUTHINFO, authMediaType2) == 3728);
static_assert(offsetof(ZEVAAUTHINFO, mediaId) == 3732);

// The shared login record; the agent keeps exactly one current record.
struct ZEVALOGININFO {
    std::int32_t loginSeq;
    WCHAR userId[128];
    WCHAR winDomainName[256];
    WCHAR winUserName[256];
    WCHAR policyName[272];
    WCHAR policyFile[256];
    WCHAR startDate[16];
    WCHAR endDate[16];
    WCHAR userPolicyFile[256];
    std::int32_t policyMode;
    std::int32_t sso;
    std::int32_t auth;
    std::int32_t authMediaType; // media kind in bits 16 to 23
    WCHAR authMediaName[128];
    BYTE authMediaidId[32];
    BYTE deviceName[128]; // the last byte carries the automatic-login mark
    WCHAR userComment[256];
    WCHAR policyComment[256];
    std::int32_t sessionId;
    WCHAR winStationName[256];
    std::int32_t remote;
};
static_assert(sizeof(ZEVALOGININFO) == 4892);
static_assert(alignof(ZEVALOGININFO) == 4);
static_assert(offsetof(ZEVALOGININFO, loginSeq) == 0);
static_assert(offsetof(ZEVALOGININFO, userId) == 4);
static_assert(offsetof(ZEVALOGININFO, winDomainName) == 260);
static_assert(offsetof(ZEVALOGININFO, winUserName) == 772);
static_assert(offsetof(ZEVALOGININFO, policyName) == 1284);
static_assert(offsetof(ZEVALOGININFO, policyFile) == 1828);
static_assert(offsetof(ZEVALOGININFO, startDate) == 2340);
static_assert(offsetof(ZEVALOGININFO, endDate) == 2372);
static_assert(offsetof(ZEVALOGININFO, userPolicyFile) == 2404);
static_assert(offsetof(ZEVALOGININFO, policyMode) == 2916);
static_assert(offsetof(ZEVALOGININFO, sso) == 2920);
static_assert(offsetof(ZEVALOGININFO, auth) == 2924);
static_assert(offsetof(ZEVALOGININFO, authMediaType) == 2928);
static_assert(offsetof(ZEVALOGININFO, authMediaName) == 2932);
static_assert(offsetof(ZEVALOGININFO, authMediaidId) == 3188);
static_assert(offsetof(ZEVALOGININFO, deviceName) == 3220);
static_assert(offsetof(ZEVALOGININFO, userComment) == 3348);
static_assert(offsetof(ZEVALOGININFO, policyComment) == 3860);
static_assert(offsetof(ZEVALOGININFO, sessionId) == 4372);
static_assert(offsetof(ZEVALOGININFO, winStationName) == 4376);
static_assert(offsetof(ZEVALOGININFO, remote) == 4888);

// The outcome of authentication: the error category and a five-character
// diagnostic code ("00100" when nothing failed).
struct ZEVAERRORINFO {
    std::int32_t errId;
    WCHAR agentErrCode[6];
};
static_assert(sizeof(ZEVAERRORINFO) == 16);
static_assert(alignof(ZEVAERRORINFO) == 4);
static_assert(offsetof(ZEVAERRORINFO, errId) == 0);
static_assert(offsetof(ZEVAERRORINFO, agentErrCode) == 4);

struct ZEVAPOLICYINFO {
    WCHAR version[16];
    WCHAR date[16];
};
static_assert(sizeof(ZEVAPOLICYINFO) == 64);
static_assert(alignof(ZEVAPOLICYINFO) == 2);
static_assert(offsetof(ZEVAPOLICYINFO, version) == 0);
static_assert(offsetof(ZEVAPOLICYINFO, date) == 32);

// The keyed digest of the challenge that proves a client holds the key.
struct ZEVAINTERFACEIDINFO {
    BYTE id[32];
};
static_assert(sizeof(ZEVAINTERFACEIDINFO) == 32);
static_assert(alignof(ZEVAINTERFACEIDINFO) == 1);
static_assert(offsetof(ZEVAINTERFACEIDINFO, id) == 0);

struct ZEVACHANGEPASSINFO {
    WCHAR userId[128];
    WCHAR oldPasswd[128];
    WCHAR newPasswd[128];
    std::int32_t checkFlag;
    std::int32_t minLength;
};
static_assert(sizeof(ZEVACHANGEPASSINFO) == 776);
static_assert(alignof(ZEVACHANGEPASSINFO) == 4);
static_assert(offsetof(ZEVACHANGEPASSINFO, userId) == 0);
static_assert(offsetof(ZEVACHANGEPASSINFO, oldPasswd) == 256);
static_assert(offsetof(ZEVACHANGEPASSINFO, newPasswd) == 512);
static_assert(offsetof(ZEVACHANGEPASSINFO, checkFlag) == 768);
static_assert(offsetof(ZEVACHANGEPASSINFO, minLength) == 772);

struct ZEVAAGENTINFO {
    WCHAR admpwd[128];
    std::int32_t useallusers;
    std::int32_t minLength;
    std::int32_t lockcount;
    std::int32_t period;
    std::int32_t displayZeUser;
};
static_assert(sizeof(ZEVAAGENTINFO) == 276);
static_assert(alignof(ZEVAAGENTINFO) == 4);
static_assert(offsetof(ZEVAAGENTINFO, admpwd) == 0);
static_assert(offsetof(ZEVAAGENTINFO, useallusers) == 256);
static_assert(offsetof(ZEVAAGENTINFO, minLength) == 260);
static_assert(offsetof(ZEVAAGENTINFO, lockcount) == 264);
static_assert(offsetof(ZEVAAGENTINFO, period) == 268);
static_assert(offsetof(ZEVAAGENTINFO, displayZeUser) == 272);

struct ZEVAMEDIAINFO {
    BYTE mediaId[32];
};
static_assert(sizeof(ZEVAMEDIAINFO) == 32);
static_assert(alignof(ZEVAMEDIAINFO) == 1);
static_assert(offsetof(ZEVAMEDIAINFO, mediaId) == 0);

// One key server of the key-server authentication settings. Only the primary
// server uses the flag and the three timing fields.
struct ZEVANETWORKAUTHCONF {
    std::int32_t en;
    WCHAR address[256];
    std::int32_t port;
    std::int32_t connectInterval;
    std::int32_t maxConnectInterval;
    std::int32_t connectRetryNum;
};
static_assert(sizeof(ZEVANETWORKAUTHCONF) == 532);
static_assert(alignof(ZEVANETWORKAUTHCONF) == 4);
static_assert(offsetof(ZEVANETWORKAUTHCONF, en) == 0);
static_assert(offsetof(ZEVANETWORKAUTHCONF, address) == 4);
static_assert(offsetof(ZEVANETWORKAUTHCONF, port) == 516);
static_assert(offsetof(ZEVANETWORKAUTHCONF, connectInterval) == 520);
static_assert(offsetof(ZEVANETWORKAUTHCONF, maxConnectInterval) == 524);
static_assert(offsetof(ZEVANETWORKAUTHCONF, connectRetryNum) == 528);

// Records travel as raw bytes.
template <class T>
constexpr bool kIsZevaRecordLayout = std::is_standard_layout_v<T>&& std::is_trivially_copyable_v<T>;
static_assert(kIsZevaRecordLayout<ZEVAAUTHINFO> && kIsZevaRecordLayout<ZEVALOGININFO> &&
              kIsZevaRecordLayout<ZEVAERRORINFO> && kIsZevaRecordLayout<ZEVAPOLICYINFO> &&
              kIsZevaRecordLayout<ZEVAINTERFACEIDINFO> && kIsZevaRecordLayout<ZEVACHANGEPASSINFO> &&
              kIsZevaRecordLayout<ZEVAAGENTINFO> && kIsZevaRecordLayout<ZEVAMEDIAINFO> &&
              kIsZevaRecordLayout<ZEVANETWORKAUTHCONF>);
