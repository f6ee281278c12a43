/*
 * Maps each DISPID of the method table to a function that calls the matching IZevaAgentCom member
 * with the arguments unpacked. kBindings is built at compile time with index dispId - 1. The
 * static_assert stops the build unless each binding's name and signature agree with the
 * kZevaMethods entry at the same index and the two arrays have the same length. InvokeZevaMethod
 * then only checks the range and indexes the array.
 */
#include "Interface/ZevaMethodBinding.h"

#include <string_view>

namespace {

using ZevaInvoker = HRESULT (*)(IZevaAgentCom&, ZevaArgs&);

struct ZevaBinding {
    bool matchesTable; // the entry with that DISPID carries the method's name and signature
    ZevaInvoker invoker;
};

template <auto Method> constexpr ZevaBinding Bind(DISPID dispId, std::string_view name) {
    // DISPIDs start at 1, so DISPID 1 checks the first table entry.
    const ZevaMethodEntry& entry = kZevaMethods[static_cast<std::size_t>(dispId) - 1];
    return {entry.name == name && ZevaSignatureMatches<Method>(entry), &ZevaInvokeUnpacked<Method>};
}

// #Name turns the member name into text, so the table entry must carry exactly the C++ member's
// name.
#define ZEVA_BIND(dispId, Name) Bind<&IZevaAgentCom::Name>(dispId, #Name)

constexpr ZevaBinding kBindings[] = {
    ZEVA_BIND(1, ZEVAUserAuthenticate),
    ZEVA_BIND(2, ZEVAUserAuthenticateUnlock),
    ZEVA_BIND(3, ZEVALoginNotify),
    ZEVA_BIND(4, ZEVALoginCancelNotify),
    ZEVA_BIND(5, ZEVALogoutNotify),
    ZEVA_BIND(6, ZEVAMakeUserLogout),
    ZEVA_BIND(7, ZEVAAddUser),
    ZEVA_BIND(8, ZEVAGetUserDetail),
    ZEVA_BIND(9, ZEVADeleteUser),
    ZEVA_BIND(10, ZEVASetSingleSignOn),
    ZEVA_BIND(11, ZEVAGetProductNameList),
    ZEVA_BIND(12, ZEVAGetProductComment),
    ZEVA_BIND(13, ZEVAGetICCardNameList),
    ZEVA_BIND(14, ZEVAAddICCard),
    ZEVA_BIND(15, ZEVADeleteICCard),
    ZEVA_BIND(16, ZEVAStopAllProduct),
    ZEVA_BIND(17, ZEVAGetPortCtrlComment),
    ZEVA_BIND(18, ZEVAGetPolicyInfo),
    ZEVA_BIND(19, ZEVAGetInterfaceID),
    ZEVA_BIND(20, ZEVAInterfaceInitialize),
    ZEVA_BIND(21, ZEVAInterfaceUnInitialize),
    ZEVA_BIND(22, ZEVAGetProfile),
    ZEVA_BIND(23, ZEVAUserAuthenticateResponse),
    ZEVA_BIND(24, ZEVAGetPolicy),
    ZEVA_BIND(25, ZEVALogoutNotificationResponse),
    ZEVA_BIND(26, ZEVAGetAPStatusList),
    ZEVA_BIND(27, ZEVAGetLoginInfomation),
    ZEVA_BIND(28, ZEVAPasswordChange),
    ZEVA_BIND(29, ZEVAGetAgentInfo),
    ZEVA_BIND(30, ZEVAStartAddMedia),
    ZEVA_BIND(31, ZEVAEndAddMedia),
    ZEVA_BIND(32, ZEVAAddMedia),
    ZEVA_BIND(33, ZEVAGetMedia),
    ZEVA_BIND(34, ZEVADuplicateFile),
    ZEVA_BIND(35, ZEVASetNetworkUser),
    ZEVA_BIND(36, ZEVAGetNetworkUser),
    ZEVA_BIND(37, ZEVAGetNetworkAuthConf),
};

#undef ZEVA_BIND

constexpr bool EveryMethodBound() {
    for (const ZevaBinding& binding : kBindings)
        if (!binding.matchesTable)
            return false;
    // The length check catches a table entry with no binding, which the loop above cannot see.
    return std::size(kBindings) == kZevaMethods.size();
}
static_assert(EveryMethodBound(), "the method table and IZevaAgentCom disagree");

} // namespace

HRESULT InvokeZevaMethod(IZevaAgentCom& object, const ZevaMethodEntry& method, ZevaArgs& args) {
    // DISPID 0, or any above the 37 bindings, returns E_INVALIDARG instead of indexing outside
    // kBindings.
    if (method.dispId < 1 || static_cast<std::size_t>(method.dispId) > std::size(kBindings))
        return E_INVALIDARG;
    return kBindings[static_cast<std::size_t>(method.dispId) - 1].invoker(object, args);
}
