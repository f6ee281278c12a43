// The fixed-layout records of the agent interface, shared byte for byte by the
// agent and every client. Offsets and sizes are part of the contract; each one
// is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Types.h"

// Login sequence states of ZEVALOGININFO::loginSeq.
constexpr std::int32_t ZEVACOM_LOGINSEQ_NONE = 0;
constexpr std::int32_t ZEVACOM_LOGINSEQ_AUTH = 1;
constexpr std::int32_t ZEVACOM_LOGINSEQ_LOGIN = 2;
constexpr std::int32_t ZEVACOM_LOGINSEQ_NOWLOGOUT = 3;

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
static_assert(offsetof(ZEVANETWORKAUTHCONF, address) == 4);
static_assert(offsetof(ZEVANETWORKAUTHCONF, port) == 516);
static_assert(offsetof(ZEVANETWORKAUTHCONF, connectInterval) == 520);
static_assert(offsetof(ZEVANETWORKAUTHCONF, maxConnectInterval) == 524);
static_assert(offsetof(ZEVANETWORKAUTHCONF, connectRetryNum) == 528);
