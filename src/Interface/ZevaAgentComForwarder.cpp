/*
 * Each interface method here is a single call to Call, tagged with its DISPID and its own member
 * pointer. Call looks the DISPID up in kZevaMethods, refuses a null argument with E_POINTER, packs
 * one ZevaValue per argument and passes them to Forward. It then unpacks the results through
 * references to the caller's arguments. DISPIDs run from 1 to 37 in the order the methods are
 * declared in IZevaAgentCom.
 */
#include "Interface/ZevaAgentComForwarder.h"

#include <tuple>

#include "Interface/ZevaMethodBinding.h"

// A null pointer for a record or an out parameter is refused with E_POINTER
// before anything is sent.
template <DISPID Id, auto Method, class... Arguments>
HRESULT ZevaAgentComForwarder::Call(Arguments&&... arguments) {
    // The table is zero-based while DISPIDs start at 1, so DISPID 1 reads kZevaMethods[0] and
    // DISPID 37 reads kZevaMethods[36].
    constexpr const ZevaMethodEntry& method = kZevaMethods[Id - 1];
    // Checked at compile time: the entry must carry the same DISPID and ZevaSignatureMatches must
    // accept it for Method. A wrapper given the wrong number or the wrong member pointer fails to
    // build rather than sending a mismatched call.
    static_assert(method.dispId == Id && ZevaSignatureMatches<Method>(method));
    // Named arguments are lvalues, so forward_as_tuple holds lvalue references to them; Unpack
    // later writes through these to the caller's own out pointers and records.
    auto refs = std::forward_as_tuple(arguments...);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The || fold stops at the first null, so when ZEVAUserAuthenticate gets a null pLogin,
        // errInfo is not examined, args is never built and Forward is not called.
        if ((ZevaParamTraits<ZevaParamOf<Method, I>>::IsNull(std::get<I>(refs)) || ...))
            return E_POINTER;
        ZevaArgs args;
        // One slot per argument, so args[I] is the value for parameter I.
        args.reserve(sizeof...(I));
        (args.push_back(
             ZevaParamTraits<ZevaParamOf<Method, I>>::Pack(std::get<I>(refs), method.params[I].direction)),
         ...);
        // Starts false, so if Forward returns without setting it, Unpack treats the out values as
        // not produced by the callee.
        bool answered = false;
        const HRESULT hr = Forward(method, args, answered);
        (ZevaParamTraits<ZevaParamOf<Method, I>>::Unpack(args[I], std::get<I>(refs),
                                                         method.params[I].direction, answered),
         ...);
        // Forward's HRESULT is returned unchanged after the unpacking, so S_OK, S_FALSE or a
        // failure code reaches the caller exactly as Forward gave it.
        return hr;
    }
    (std::index_sequence_for<Arguments...>{});
}

HRESULT ZevaAgentComForwarder::ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO* pLogin,
                                                    ZEVAERRORINFO* errInfo) {
    return Call<1, &IZevaAgentCom::ZEVAUserAuthenticate>(pInfo, pLogin, errInfo);
}

HRESULT ZevaAgentComForwarder::ZEVAUserAuthenticateUnlock(ZEVAAUTHINFO* pInfo, std::int32_t* errId) {
    return Call<2, &IZevaAgentCom::ZEVAUserAuthenticateUnlock>(pInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVALoginNotify(const ZEVAAUTHINFO* pInfo, const ZEVALOGININFO* pLogin) {
    return Call<3, &IZevaAgentCom::ZEVALoginNotify>(pInfo, pLogin);
}

HRESULT ZevaAgentComForwarder::ZEVALoginCancelNotify() {
    // No arguments, so Call builds an empty args vector and calls Forward directly.
    return Call<4, &IZevaAgentCom::ZEVALoginCancelNotify>();
}

HRESULT ZevaAgentComForwarder::ZEVALogoutNotify(const ZEVAAUTHINFO* pInfo) {
    return Call<5, &IZevaAgentCom::ZEVALogoutNotify>(pInfo);
}

HRESULT ZevaAgentComForwarder::ZEVAMakeUserLogout(std::int32_t sessionId, std::int32_t keepAuth) {
    return Call<6, &IZevaAgentCom::ZEVAMakeUserLogout>(sessionId, keepAuth);
}

HRESULT ZevaAgentComForwarder::ZEVAAddUser(const BSTR& userId, const BSTR& password, std::int32_t mode,
                                           const BSTR& userPolicyFile, std::int32_t* errId) {
    // mode sits between the BSTRs at index 2 and errId is index 4; swapping any two arguments
    // would pair them with the wrong table parameters.
    return Call<7, &IZevaAgentCom::ZEVAAddUser>(userId, password, mode, userPolicyFile, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetUserDetail(std::int32_t iCnt, const BSTR& userId,
                                                 ZEVALOGININFO* pLoginInfo, std::int32_t* errId) {
    return Call<8, &IZevaAgentCom::ZEVAGetUserDetail>(iCnt, userId, pLoginInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVADeleteUser(const BSTR& userId, std::int32_t* errId) {
    return Call<9, &IZevaAgentCom::ZEVADeleteUser>(userId, errId);
}

HRESULT ZevaAgentComForwarder::ZEVASetSingleSignOn(const BSTR& userId, const BSTR& winUserName,
                                                   const BSTR& winPassword, const BSTR& winDomainName,
                                                   std::int32_t* errId) {
    // The four BSTRs pass by reference all the way to Pack; none is copied in Call.
    return Call<10, &IZevaAgentCom::ZEVASetSingleSignOn>(userId, winUserName, winPassword, winDomainName,
                                                         errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetProductNameList(const BSTR& policyFile, BSTR* productInfo,
                                                      std::int32_t* errId) {
    return Call<11, &IZevaAgentCom::ZEVAGetProductNameList>(policyFile, productInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetProductComment(const BSTR& policyFile, const BSTR& productId,
                                                     BSTR* prodctComment, std::int32_t* errId) {
    return Call<12, &IZevaAgentCom::ZEVAGetProductComment>(policyFile, productId, prodctComment, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetICCardNameList(const BSTR& userId, BSTR* iccardInfo,
                                                     std::int32_t* errId) {
    return Call<13, &IZevaAgentCom::ZEVAGetICCardNameList>(userId, iccardInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAAddICCard(const BSTR& userId, const BSTR& iccardName,
                                             std::int32_t* errId) {
    return Call<14, &IZevaAgentCom::ZEVAAddICCard>(userId, iccardName, errId);
}

HRESULT ZevaAgentComForwarder::ZEVADeleteICCard(const BSTR& userId, const BSTR& iccardName,
                                                std::int32_t* errId) {
    return Call<15, &IZevaAgentCom::ZEVADeleteICCard>(userId, iccardName, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAStopAllProduct() {
    return Call<16, &IZevaAgentCom::ZEVAStopAllProduct>();
}

HRESULT ZevaAgentComForwarder::ZEVAGetPortCtrlComment(BSTR* portctrlComment, std::int32_t* errId) {
    return Call<17, &IZevaAgentCom::ZEVAGetPortCtrlComment>(portctrlComment, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetPolicyInfo(const BSTR& policyFile, ZEVAPOLICYINFO* policyInfo,
                                                 std::int32_t* errId) {
    return Call<18, &IZevaAgentCom::ZEVAGetPolicyInfo>(policyFile, policyInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetInterfaceID(BSTR* id) {
    return Call<19, &IZevaAgentCom::ZEVAGetInterfaceID>(id);
}

HRESULT ZevaAgentComForwarder::ZEVAInterfaceInitialize(const ZEVAINTERFACEIDINFO* pIdInfo,
                                                       const BSTR& productId) {
    return Call<20, &IZevaAgentCom::ZEVAInterfaceInitialize>(pIdInfo, productId);
}

HRESULT ZevaAgentComForwarder::ZEVAInterfaceUnInitialize(const BSTR& productId, std::int32_t eventFlag,
                                                         std::int32_t eventId) {
    return Call<21, &IZevaAgentCom::ZEVAInterfaceUnInitialize>(productId, eventFlag, eventId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetProfile(BSTR* profile) {
    return Call<22, &IZevaAgentCom::ZEVAGetProfile>(profile);
}

HRESULT ZevaAgentComForwarder::ZEVAUserAuthenticateResponse(const BSTR& productId, std::int32_t cont) {
    return Call<23, &IZevaAgentCom::ZEVAUserAuthenticateResponse>(productId, cont);
}

HRESULT ZevaAgentComForwarder::ZEVAGetPolicy(std::int32_t policyType, const BSTR& userId, BSTR* policy) {
    // policyType comes before userId here, unlike the methods that start with userId; the
    // arguments follow the interface order exactly.
    return Call<24, &IZevaAgentCom::ZEVAGetPolicy>(policyType, userId, policy);
}

HRESULT ZevaAgentComForwarder::ZEVALogoutNotificationResponse(const BSTR& productId) {
    return Call<25, &IZevaAgentCom::ZEVALogoutNotificationResponse>(productId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetAPStatusList(BSTR* apStatusList) {
    return Call<26, &IZevaAgentCom::ZEVAGetAPStatusList>(apStatusList);
}

HRESULT ZevaAgentComForwarder::ZEVAGetLoginInfomation(ZEVALOGININFO* pLoginInfo) {
    return Call<27, &IZevaAgentCom::ZEVAGetLoginInfomation>(pLoginInfo);
}

HRESULT ZevaAgentComForwarder::ZEVAPasswordChange(const ZEVACHANGEPASSINFO* pInfo, std::int32_t* errId) {
    return Call<28, &IZevaAgentCom::ZEVAPasswordChange>(pInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) {
    return Call<29, &IZevaAgentCom::ZEVAGetAgentInfo>(pAgentInfo);
}

HRESULT ZevaAgentComForwarder::ZEVAStartAddMedia(std::uint32_t mediaType) {
    return Call<30, &IZevaAgentCom::ZEVAStartAddMedia>(mediaType);
}

HRESULT ZevaAgentComForwarder::ZEVAEndAddMedia() {
    return Call<31, &IZevaAgentCom::ZEVAEndAddMedia>();
}

HRESULT ZevaAgentComForwarder::ZEVAAddMedia(const BSTR& userId, const BSTR& entryName,
                                            const ZEVAMEDIAINFO* pMediaInfo, std::int32_t* errId) {
    // pMediaInfo is a const record that only goes in; a null one is still refused like any other
    // record pointer.
    return Call<32, &IZevaAgentCom::ZEVAAddMedia>(userId, entryName, pMediaInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetMedia(const BSTR& userId, const BSTR& entryName,
                                            ZEVAMEDIAINFO* pMediaInfo, std::int32_t* errId) {
    return Call<33, &IZevaAgentCom::ZEVAGetMedia>(userId, entryName, pMediaInfo, errId);
}

HRESULT ZevaAgentComForwarder::ZEVADuplicateFile(const BSTR& existingFileName, const BSTR& newFileName,
                                                 std::int32_t failIfExists, std::uint32_t* winErrorCode) {
    // ZevaParamOf gives Call this std::uint32_t out parameter's type, and ZevaParamTraits for that
    // type does its null check, packing and unpacking.
    return Call<34, &IZevaAgentCom::ZEVADuplicateFile>(existingFileName, newFileName, failIfExists,
                                                       winErrorCode);
}

HRESULT ZevaAgentComForwarder::ZEVASetNetworkUser(const BSTR& userId, const BSTR& password,
                                                  std::int32_t* errId) {
    return Call<35, &IZevaAgentCom::ZEVASetNetworkUser>(userId, password, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetNetworkUser(BSTR* userId, std::int32_t* errId) {
    return Call<36, &IZevaAgentCom::ZEVAGetNetworkUser>(userId, errId);
}

HRESULT ZevaAgentComForwarder::ZEVAGetNetworkAuthConf(ZEVANETWORKAUTHCONF* pConf) {
    // The highest DISPID here, reading kZevaMethods[36].
    return Call<37, &IZevaAgentCom::ZEVAGetNetworkAuthConf>(pConf);
}
