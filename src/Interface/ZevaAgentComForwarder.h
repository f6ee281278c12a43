// IZevaAgentCom as a generic call: every method packs its arguments into one
// ZevaValue per parameter, as the method table says, and hands them to Forward;
// the out values Forward returns are unpacked into the caller's out parameters.
// The client proxy derives from it to carry calls over a socket; tests derive
// fakes that see every call the same way.
#pragma once

#include "Interface/IZevaAgentCom.h"
#include "Interface/ZevaValue.h"

class ZevaAgentComForwarder : public IZevaAgentCom {
public:
    HRESULT ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO* pLogin, ZEVAERRORINFO* errInfo) override;
    HRESULT ZEVAUserAuthenticateUnlock(ZEVAAUTHINFO* pInfo, std::int32_t* errId) override;
    HRESULT ZEVALoginNotify(const ZEVAAUTHINFO* pInfo, const ZEVALOGININFO* pLogin) override;
    HRESULT ZEVALoginCancelNotify() override;
    HRESULT ZEVALogoutNotify(const ZEVAAUTHINFO* pInfo) override;
    HRESULT ZEVAMakeUserLogout(std::int32_t sessionId, std::int32_t keepAuth) override;
    HRESULT ZEVAAddUser(const BSTR& userId, const BSTR& password, std::int32_t mode,
                        const BSTR& userPolicyFile, std::int32_t* errId) override;
    HRESULT ZEVAGetUserDetail(std::int32_t iCnt, const BSTR& userId, ZEVALOGININFO* pLoginInfo,
                              std::int32_t* errId) override;
    HRESULT ZEVADeleteUser(const BSTR& userId, std::int32_t* errId) override;
    HRESULT ZEVASetSingleSignOn(const BSTR& userId, const BSTR& winUserName, const BSTR& winPassword,
                                const BSTR& winDomainName, std::int32_t* errId) override;
    HRESULT ZEVAGetProductNameList(const BSTR& policyFile, BSTR* productInfo, std::int32_t* errId) override;
    HRESULT ZEVAGetProductComment(const BSTR& policyFile, const BSTR& productId, BSTR* prodctComment,
                                  std::int32_t* errId) override;
    HRESULT ZEVAGetICCardNameList(const BSTR& userId, BSTR* iccardInfo, std::int32_t* errId) override;
    HRESULT ZEVAAddICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) override;
    HRESULT ZEVADeleteICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) override;
    HRESULT ZEVAStopAllProduct() override;
    HRESULT ZEVAGetPortCtrlComment(BSTR* portctrlComment, std::int32_t* errId) override;
    HRESULT ZEVAGetPolicyInfo(const BSTR& policyFile, ZEVAPOLICYINFO* policyInfo,
                              std::int32_t* errId) override;
    HRESULT ZEVAGetInterfaceID(BSTR* id) override;
    HRESULT ZEVAInterfaceInitialize(const ZEVAINTERFACEIDINFO* pIdInfo, const BSTR& productId) override;
    HRESULT ZEVAInterfaceUnInitialize(const BSTR& productId, std::int32_t eventFlag,
                                      std::int32_t eventId) override;
    HRESULT ZEVAGetProfile(BSTR* profile) override;
    HRESULT ZEVAUserAuthenticateResponse(const BSTR& productId, std::int32_t cont) override;
    HRESULT ZEVAGetPolicy(std::int32_t policyType, const BSTR& userId, BSTR* policy) override;
    HRESULT ZEVALogoutNotificationResponse(const BSTR& productId) override;
    HRESULT ZEVAGetAPStatusList(BSTR* apStatusList) override;
    HRESULT ZEVAGetLoginInfomation(ZEVALOGININFO* pLoginInfo) override;
    HRESULT ZEVAPasswordChange(const ZEVACHANGEPASSINFO* pInfo, std::int32_t* errId) override;
    HRESULT ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) override;
    HRESULT ZEVAStartAddMedia(std::uint32_t mediaType) override;
    HRESULT ZEVAEndAddMedia() override;
    HRESULT ZEVAAddMedia(const BSTR& userId, const BSTR& entryName, const ZEVAMEDIAINFO* pMediaInfo,
                         std::int32_t* errId) override;
    HRESULT ZEVAGetMedia(const BSTR& userId, const BSTR& entryName, ZEVAMEDIAINFO* pMediaInfo,
                         std::int32_t* errId) override;
    HRESULT ZEVADuplicateFile(const BSTR& existingFileName, const BSTR& newFileName,
                              std::int32_t failIfExists, std::uint32_t* winErrorCode) override;
    HRESULT ZEVASetNetworkUser(const BSTR& userId, const BSTR& password, std::int32_t* errId) override;
    HRESULT ZEVAGetNetworkUser(BSTR* userId, std::int32_t* errId) override;
    HRESULT ZEVAGetNetworkAuthConf(ZEVANETWORKAUTHCONF* pConf) override;

protected:
    // Carries out the call. args holds one value per parameter: the caller's in
    // and in/out values and defaults for the out ones; Forward leaves the out and
    // in/out values there. answered tells whether the callee produced them (false:
    // the call never reached it or its answer was lost; the HRESULT says why).
    virtual HRESULT Forward(const ZevaMethodEntry& method, ZevaArgs& args, bool& answered) = 0;

private:
    template <DISPID Id, auto Method, class... Arguments> HRESULT Call(Arguments&&... arguments);
};
