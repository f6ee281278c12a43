// The agent's interface: the class ZevaAgentCom, its interface IZevaAgentCom
// (37 methods in DISPID order) and the event interface _IZevaAgentComEvents.
// The agent's business object implements it, and so does the client proxy that
// carries the calls to the agent process.
//
// Parameters: BSTR in by const reference, BSTR out as BSTR*, records by pointer
// (const for records that only go in), int and long as std::int32_t, unsigned
// int and unsigned long as std::uint32_t. Every method returns an HRESULT:
// S_OK done, S_FALSE refused, a failure code only for a broken call.
#pragma once

#include <cstdint>
#include <memory>

#include "Interface/ZevaRecords.h"
#include "Platform/Types.h"

// {336A6B44-0354-46DF-A3AC-3B04D3318192}
constexpr CLSID CLSID_ZevaAgentCom = {
    0x336A6B44, 0x0354, 0x46DF, {0xA3, 0xAC, 0x3B, 0x04, 0xD3, 0x31, 0x81, 0x92}};
// {51828AD0-FD0F-4A60-9996-4A85E143C7E2}
constexpr IID IID_IZevaAgentCom = {
    0x51828AD0, 0xFD0F, 0x4A60, {0x99, 0x96, 0x4A, 0x85, 0xE1, 0x43, 0xC7, 0xE2}};
// {1B278769-E9EF-42CD-8126-F68E5CBECBA7}
constexpr IID DIID__IZevaAgentComEvents = {
    0x1B278769, 0xE9EF, 0x42CD, {0x81, 0x26, 0xF6, 0x8E, 0x5C, 0xBE, 0xCB, 0xA7}};
// {B67676A6-F4F6-430F-9350-34BC8F6A3A2D}
constexpr GUID LIBID_ZEVACLIENTAGENTLib = {
    0xB67676A6, 0xF4F6, 0x430F, {0x93, 0x50, 0x34, 0xBC, 0x8F, 0x6A, 0x3A, 0x2D}};
// {6440BA0B-F438-4A83-B640-D85659E7EFAC}
constexpr GUID APPID_zevaClientAgent = {
    0x6440BA0B, 0xF438, 0x4A83, {0xB6, 0x40, 0xD8, 0x56, 0x59, 0xE7, 0xEF, 0xAC}};

// Results of the connection point.
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);

// _IZevaAgentComEvents: what a client hands to Advise to receive agent events.
class IZevaAgentComEvents {
public:
    virtual ~IZevaAgentComEvents() = default;
    // DISPID 1. The agent ignores the result.
    virtual HRESULT ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) = 0;
};

class IZevaAgentCom {
public:
    virtual ~IZevaAgentCom() = default;

    virtual HRESULT ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO* pLogin,
                                         ZEVAERRORINFO* errInfo) = 0;
    virtual HRESULT ZEVAUserAuthenticateUnlock(ZEVAAUTHINFO* pInfo, std::int32_t* errId) = 0;
    virtual HRESULT ZEVALoginNotify(const ZEVAAUTHINFO* pInfo, const ZEVALOGININFO* pLogin) = 0;
    virtual HRESULT ZEVALoginCancelNotify() = 0;
    virtual HRESULT ZEVALogoutNotify(const ZEVAAUTHINFO* pInfo) = 0;
    virtual HRESULT ZEVAMakeUserLogout(std::int32_t sessionId, std::int32_t keepAuth) = 0;
    virtual HRESULT ZEVAAddUser(const BSTR& userId, const BSTR& password, std::int32_t mode,
                                const BSTR& userPolicyFile, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetUserDetail(std::int32_t iCnt, const BSTR& userId, ZEVALOGININFO* pLoginInfo,
                                      std::int32_t* errId) = 0;
    virtual HRESULT ZEVADeleteUser(const BSTR& userId, std::int32_t* errId) = 0;
    virtual HRESULT ZEVASetSingleSignOn(const BSTR& userId, const BSTR& winUserName, const BSTR& winPassword,
                                        const BSTR& winDomainName, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetProductNameList(const BSTR& policyFile, BSTR* productInfo,
                                           std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetProductComment(const BSTR& policyFile, const BSTR& productId, BSTR* prodctComment,
                                          std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetICCardNameList(const BSTR& userId, BSTR* iccardInfo, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAAddICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) = 0;
    virtual HRESULT ZEVADeleteICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAStopAllProduct() = 0;
    virtual HRESULT ZEVAGetPortCtrlComment(BSTR* portctrlComment, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetPolicyInfo(const BSTR& policyFile, ZEVAPOLICYINFO* policyInfo,
                                      std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetInterfaceID(BSTR* id) = 0;
    virtual HRESULT ZEVAInterfaceInitialize(const ZEVAINTERFACEIDINFO* pIdInfo, const BSTR& productId) = 0;
    virtual HRESULT ZEVAInterfaceUnInitialize(const BSTR& productId, std::int32_t eventFlag,
                                              std::int32_t eventId) = 0;
    virtual HRESULT ZEVAGetProfile(BSTR* profile) = 0;
    virtual HRESULT ZEVAUserAuthenticateResponse(const BSTR& productId, std::int32_t cont) = 0;
    virtual HRESULT ZEVAGetPolicy(std::int32_t policyType, const BSTR& userId, BSTR* policy) = 0;
    virtual HRESULT ZEVALogoutNotificationResponse(const BSTR& productId) = 0;
    virtual HRESULT ZEVAGetAPStatusList(BSTR* apStatusList) = 0;
    virtual HRESULT ZEVAGetLoginInfomation(ZEVALOGININFO* pLoginInfo) = 0;
    virtual HRESULT ZEVAPasswordChange(const ZEVACHANGEPASSINFO* pInfo, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) = 0;
    virtual HRESULT ZEVAStartAddMedia(std::uint32_t mediaType) = 0;
    virtual HRESULT ZEVAEndAddMedia() = 0;
    virtual HRESULT ZEVAAddMedia(const BSTR& userId, const BSTR& entryName, const ZEVAMEDIAINFO* pMediaInfo,
                                 std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetMedia(const BSTR& userId, const BSTR& entryName, ZEVAMEDIAINFO* pMediaInfo,
                                 std::int32_t* errId) = 0;
    virtual HRESULT ZEVADuplicateFile(const BSTR& existingFileName, const BSTR& newFileName,
                                      std::int32_t failIfExists, std::uint32_t* winErrorCode) = 0;
    virtual HRESULT ZEVASetNetworkUser(const BSTR& userId, const BSTR& password, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetNetworkUser(BSTR* userId, std::int32_t* errId) = 0;
    virtual HRESULT ZEVAGetNetworkAuthConf(ZEVANETWORKAUTHCONF* pConf) = 0;

    // The connection point for _IZevaAgentComEvents, with any number of sinks.
    // Advise: S_OK and a cookie, E_POINTER for a null sink or cookie. Unadvise:
    // S_OK, CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
};
