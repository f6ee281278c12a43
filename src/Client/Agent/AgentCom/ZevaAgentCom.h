// The agent's interface object, one per client: the credential provider, the
// service host's own handlers and the suite's products each get one. A client
// first passes the challenge handshake and names its product; every method body
// then runs under the agent lock. The object knows nothing about sockets: the
// server hands it the client's event sink through Advise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Interface/IZevaAgentCom.h"
#include "Platform/Types.h"

// Agent event ids.
constexpr std::int32_t ZEVACOM_EVENT_AUTH = 1;
constexpr std::int32_t ZEVACOM_EVENT_LOGIN = 2;
constexpr std::int32_t ZEVACOM_EVENT_SERVICE = 3;
constexpr std::int32_t ZEVACOM_EVENT_LOGOUT = 4;
constexpr std::int32_t ZEVACOM_EVENT_POLICY = 5;
constexpr std::int32_t ZEVACOM_EVENT_AGENTEND = 6;
constexpr std::int32_t ZEVACOM_EVENT_STOPALL = 7;
static_assert(ZEVACOM_EVENT_LOGSTOP == 8);

// The product id of the service host's own objects, and of the product whose
// unregistration may ask for the log-stop event.
inline constexpr char16_t ZEVA_PRODUCTID_AGENT[] = u"ZevaClientAgent";
inline constexpr char16_t ZEVA_PRODUCTID_LOGSTOP[] = u"301";

// The last Windows password handed to the agent (512 UTF-16 units).
constexpr size_t ZEVA_SAVED_PASSWORD_UNITS = 512;
extern WCHAR SavedWindowsPassword[ZEVA_SAVED_PASSWORD_UNITS];

class CZevaUserManager;
struct UserMngInfRec;
struct ZevaAuthOutcome;

class CZevaAgentCom final : public IZevaAgentCom {
public:
    CZevaAgentCom();
    ~CZevaAgentCom() override;
    CZevaAgentCom(const CZevaAgentCom&) = delete;
    CZevaAgentCom& operator=(const CZevaAgentCom&) = delete;

    // Raises an agent event to every active instance (initialised and not
    // uninitialised since). Takes the agent lock.
    static void ZEVAEventBroadcast(std::int32_t id, std::int32_t subId, const std::u16string& message);
    // Delivers an event to this instance's sinks; a failing sink does not stop the others.
    void Fire_ZEVAEvent(std::int32_t id, std::int32_t subId, const std::u16string& message);

    // The handshake's digest of a challenge: the keyed hash of its text with
    // the client key. FALSE when the agent has no key or the hash fails.
    static BOOL GetHashedID(const std::u16string& challenge, ZEVAINTERFACEIDINFO& idInfo);
    // The stored form of a password: Base64 of its digest; empty on failure.
    static std::u16string GetHashedID(const std::u16string& text);

    // Stores an all-zero login record (login sequence 0).
    static BOOL ResetLoginSeq();
    // The policy name of the user "anonymous"; empty when it cannot be read.
    static std::u16string GetDefaultPolicyName();

    // Windows sessions. The WinStation name of a session (at most 255
    // characters; empty when unknown).
    static std::u16string GetWinStationName(DWORD sessionId);
    // A session on that WinStation exists; its id goes to *pSessionId when given.
    static bool FindWinStation(const std::u16string& name, DWORD* pSessionId);
    // A session of that Windows user exists (the first 20 characters compared).
    static bool WinUserToSessionId(const std::u16string& userName, DWORD* pSessionId);
    // Asks the machine to log off, shut down or restart (ExitWindowsEx flags).
    static bool ExitOS(UINT uExitFlag);
    // The text naming how a login authenticated, as the logon record shows it.
    static std::u16string AuthenticationText(const ZEVALOGININFO& login);

    // Authentication (ZevaAgentComAuth.cpp).
    HRESULT ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO* pLogin, ZEVAERRORINFO* errInfo) override;
    HRESULT ZEVAUserAuthenticateUnlock(ZEVAAUTHINFO* pInfo, std::int32_t* errId) override;
    // Login, logout and sessions (ZevaAgentComLogin.cpp).
    HRESULT ZEVALoginNotify(const ZEVAAUTHINFO* pInfo, const ZEVALOGININFO* pLogin) override;
    HRESULT ZEVALoginCancelNotify() override;
    HRESULT ZEVALogoutNotify(const ZEVAAUTHINFO* pInfo) override;
    HRESULT ZEVAMakeUserLogout(std::int32_t sessionId, std::int32_t keepAuth) override;
    // User administration, built later; media registration (ZevaAgentComMedia.cpp).
    HRESULT ZEVAAddUser(const BSTR& userId, const BSTR& password, std::int32_t mode,
                        const BSTR& userPolicyFile, std::int32_t* errId) override;
    HRESULT ZEVAGetUserDetail(std::int32_t iCnt, const BSTR& userId, ZEVALOGININFO* pLoginInfo,
                              std::int32_t* errId) override;
    HRESULT ZEVADeleteUser(const BSTR& userId, std::int32_t* errId) override;
    HRESULT ZEVASetSingleSignOn(const BSTR& userId, const BSTR& winUserName, const BSTR& winPassword,
                                const BSTR& winDomainName, std::int32_t* errId) override;
    HRESULT ZEVAGetICCardNameList(const BSTR& userId, BSTR* iccardInfo, std::int32_t* errId) override;
    HRESULT ZEVAAddICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) override;
    HRESULT ZEVADeleteICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) override;
    HRESULT ZEVAPasswordChange(const ZEVACHANGEPASSINFO* pInfo, std::int32_t* errId) override;
    HRESULT ZEVAStartAddMedia(std::uint32_t mediaType) override;
    HRESULT ZEVAEndAddMedia() override;
    HRESULT ZEVAAddMedia(const BSTR& userId, const BSTR& entryName, const ZEVAMEDIAINFO* pMediaInfo,
                         std::int32_t* errId) override;
    HRESULT ZEVAGetMedia(const BSTR& userId, const BSTR& entryName, ZEVAMEDIAINFO* pMediaInfo,
                         std::int32_t* errId) override;

    // Handshake and product responses (ZevaAgentCom.cpp).
    HRESULT ZEVAGetInterfaceID(BSTR* id) override;
    HRESULT ZEVAInterfaceInitialize(const ZEVAINTERFACEIDINFO* pIdInfo, const BSTR& productId) override;
    HRESULT ZEVAInterfaceUnInitialize(const BSTR& productId, std::int32_t eventFlag,
                                      std::int32_t eventId) override;
    HRESULT ZEVAUserAuthenticateResponse(const BSTR& productId, std::int32_t cont) override;
    HRESULT ZEVALogoutNotificationResponse(const BSTR& productId) override;

    // Login record, products and network user (ZevaAgentComState.cpp).
    HRESULT ZEVAGetAPStatusList(BSTR* apStatusList) override;
    HRESULT ZEVAGetLoginInfomation(ZEVALOGININFO* pLoginInfo) override;
    HRESULT ZEVAStopAllProduct() override;
    HRESULT ZEVASetNetworkUser(const BSTR& userId, const BSTR& password, std::int32_t* errId) override;
    HRESULT ZEVAGetNetworkUser(BSTR* userId, std::int32_t* errId) override;
    HRESULT ZEVAGetNetworkAuthConf(ZEVANETWORKAUTHCONF* pConf) override;
    HRESULT ZEVADuplicateFile(const BSTR& existingFileName, const BSTR& newFileName,
                              std::int32_t failIfExists, std::uint32_t* winErrorCode) override;

    // Documents and settings (ZevaAgentComQueries.cpp).
    HRESULT ZEVAGetProductNameList(const BSTR& policyFile, BSTR* productInfo, std::int32_t* errId) override;
    HRESULT ZEVAGetProductComment(const BSTR& policyFile, const BSTR& productId, BSTR* prodctComment,
                                  std::int32_t* errId) override;
    HRESULT ZEVAGetPortCtrlComment(BSTR* portctrlComment, std::int32_t* errId) override;
    HRESULT ZEVAGetPolicyInfo(const BSTR& policyFile, ZEVAPOLICYINFO* policyInfo,
                              std::int32_t* errId) override;
    HRESULT ZEVAGetProfile(BSTR* profile) override;
    HRESULT ZEVAGetPolicy(std::int32_t policyType, const BSTR& userId, BSTR* policy) override;
    HRESULT ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) override;

    // The connection point of _IZevaAgentComEvents.
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

private:
    struct InstanceRecord {
        CZevaAgentCom* pCom;
        std::u16string productId;
        bool active;
    };

    // The instance guard: FALSE, traced "not initialized.", until the handshake is done.
    BOOL IsInitialized();
    // Under the agent lock: the instance's entry in the instance list.
    InstanceRecord* FindInstanceRecord();
    // Under the agent lock: whether the agent's subsystems are up (they are
    // not before the start or after the shut-down); traced when they are not.
    static bool IsAgentRunning();
    // A security-log record with the current login's Windows account; an empty
    // user id stands for the current login's user.
    static void WriteSecurityRecord(int kind, int category, const std::u16string& userId, int code,
                                    const std::u16string& text1, const std::u16string& text2);

    // The credential check shared by logon and unlock; on failure the detail
    // code is left in m_authDetail.
    bool UserAuth(const ZEVAAUTHINFO& info, CZevaUserManager& users, ZevaAuthOutcome& out);

    // Registers a medium to a user, with its security record: chooseMedium
    // gives the medium's id for the user found, or the result code that
    // refuses it (traced by the chooser). Takes the agent lock.
    using MediumChooser = std::function<DWORD(const UserMngInfRec& user, BYTE (&mediaId)[32])>;
    HRESULT RegisterMedium(const std::u16string& userId, const std::u16string& entryName,
                           const MediumChooser& chooseMedium, std::int32_t* errId);

    static std::vector<InstanceRecord> s_instances; // under the agent lock

    bool m_initialized = false;
    std::u16string m_challenge;
    std::u16string m_authDetail; // the detail of the last failed credential check

    // The connection point: a slot per sink, emptied by Unadvise and reused; the
    // cookie is the slot number plus one.
    std::mutex m_sinkLock;
    std::vector<std::shared_ptr<IZevaAgentComEvents>> m_sinks;
};
