// The object's document and settings queries: the profile, the policies and
// their products, and the agent settings products show. Each one reads its
// sealed file under the install folder anew.
#include <mutex>
#include <string>
#include <vector>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "Common/ZevaUtil.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaPolicy.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

namespace {

// ZEVAGetPolicy's kinds of policy.
constexpr std::int32_t POLICYTYPE_ANONYMOUS = 0;
constexpr std::int32_t POLICYTYPE_USER = 1;
constexpr std::int32_t POLICYTYPE_LOGIN = 2;

// The policy of the current login applies when its policy mode is this.
constexpr std::int32_t POLICYMODE_USER = 1;

// Result of a policy load refused before it reads anything.
constexpr DWORD LOAD_REFUSED = 1;

// The profile and policy paths are the install folder from the com manager with a fixed name
// appended; each query reads its file anew.
std::u16string ProfilePath() {
    return _ComManager->GetInstallDirPath() + ZEVA_PROFILE_FILE;
}

std::u16string PolicyFolder() {
    return _ComManager->GetInstallDirPath() + ZEVA_POLICY_DIR;
}

// Policy files are named by clients and by the user file; a name is only ever
// a file of the policy folder, never a way out of it.
bool IsPolicyFileName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"\\/:") == std::u16string::npos;
}

// Loads a policy file of the policy folder: 0, or the load's result.
DWORD LoadPolicy(CZevaPolicy& policy, const std::u16string& fileName) {
    // A refused name gives LOAD_REFUSED without reading anything, and callers report it like any
    // other load failure.
    if (!IsPolicyFileName(fileName))
        return LOAD_REFUSED;
    return policy.LoadPolicyFile(PolicyFolder() + fileName);
}

} // namespace

// Loads the profile file and hands its text to the caller through profile. A failure in either
// step gives S_FALSE with no error code.
HRESULT CZevaAgentCom::ZEVAGetProfile(BSTR* profile) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetProfile()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    CZevaProfile zevaProfile;
    DWORD dwRet = zevaProfile.LoadProfileFile(ProfilePath());
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", dwRet);
        return S_FALSE;
    }
    dwRet = zevaProfile.GetProfileInfo(*profile);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetProfileInfo() failed:%d", dwRet);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetProfile()");
    return S_OK;
}

// Picks the policy file by kind. The default is the anonymous policy. POLICYTYPE_USER takes the
// user's policy file from the user store. POLICYTYPE_LOGIN takes the stored login's policy file
// only when its policy mode is user, and the anonymous one otherwise. Any other kind is refused.
// Every chosen name, including one from the user store, passes through LoadPolicy's name check.
HRESULT CZevaAgentCom::ZEVAGetPolicy(std::int32_t policyType, const BSTR& userId, BSTR* policy) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetPolicy(policyType:%d, userId:%s)", policyType, userId);
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;

    // For example, policyType 2 with a stored policy mode of 0 keeps this anonymous file name.
    std::u16string policyFile = std::u16string(ZEVA_USER_ANONYMOUS) + u".zea";
    if (policyType == POLICYTYPE_USER) {
        CZevaUserManager userManager(ReportEventCallBack);
        DWORD dwRet = userManager.LoadUserInfo();
        if (dwRet != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", dwRet);
            return S_FALSE;
        }
        UserMngInfRec user;
        dwRet = userManager.GetUserInfo(userId, user);
        if (dwRet != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() failed:%d", dwRet);
            return S_FALSE;
        }
        policyFile = user.policyFile;
    } else if (policyType == POLICYTYPE_LOGIN) {
        ZEVALOGININFO login{};
        if (!_ComManager->GetLoginUserInfo(login)) {
            ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() false");
            return S_FALSE;
        }
        if (login.policyMode == POLICYMODE_USER)
            policyFile = RecordText(login.policyFile);
    } else if (policyType != POLICYTYPE_ANONYMOUS) {
        ZTRACE(ZEVA_LOG_ERROR, "illegal policyType");
        return S_FALSE;
    }

    CZevaPolicy zevaPolicy;
    DWORD dwRet = LoadPolicy(zevaPolicy, policyFile);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", dwRet);
        return S_FALSE;
    }
    dwRet = zevaPolicy.GetPolicyInfo(*policy);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetProfileInfo() failed:%d", dwRet);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetPolicy()");
    return S_OK;
}

// Fills in the policy's version and date, each cut to fit its field. errId is zeroed first and no
// path sets it again, so a failure shows only as the S_FALSE result.
HRESULT CZevaAgentCom::ZEVAGetPolicyInfo(const BSTR& policyFile, ZEVAPOLICYINFO* policyInfo,
                                         std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetPolicyInfo(policyFile:%s)", policyFile);
    *errId = 0;
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    CZevaPolicy zevaPolicy;
    const DWORD dwRet = LoadPolicy(zevaPolicy, policyFile);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", dwRet);
        return S_FALSE;
    }
    SetRecordText(policyInfo->version, zevaPolicy.GetVersion());
    SetRecordText(policyInfo->date, zevaPolicy.GetDate());
    ZTRACE(ZEVA_LOG_NORMAL, "POLICY VERSION = [%s]", RecordText(policyInfo->version));
    ZTRACE(ZEVA_LOG_NORMAL, "POLICY DATE    = [%s]", RecordText(policyInfo->date));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetPolicyInfo()");
    return S_OK;
}

// Reads the port-control comment from the profile. As in ZEVAGetPolicyInfo, errId stays 0 on every
// path.
HRESULT CZevaAgentCom::ZEVAGetPortCtrlComment(BSTR* portctrlComment, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetPortCtrlComment()");
    *errId = 0;
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    CZevaProfile zevaProfile;
    DWORD dwRet = zevaProfile.LoadProfileFile(ProfilePath());
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadProfileFile() failed:%d", dwRet);
        return S_FALSE;
    }
    dwRet = zevaProfile.GetPortCtrlComment(*portctrlComment);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetPortCtrlComment() failed:%d", dwRet);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetPortCtrlComment()");
    return S_OK;
}

// errId follows the last step that ran: first the load result, then the product list result, so 0
// means both succeeded. A refused file name gives 1.
HRESULT CZevaAgentCom::ZEVAGetProductNameList(const BSTR& policyFile, BSTR* productInfo,
                                              std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetProductNameList(policyFile:%s)", policyFile);
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    CZevaPolicy zevaPolicy;
    DWORD dwRet = LoadPolicy(zevaPolicy, policyFile);
    *errId = static_cast<std::int32_t>(dwRet);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", dwRet);
        return S_FALSE;
    }
    std::u16string text;
    dwRet = zevaPolicy.GetPolicyProductInf(text);
    *errId = static_cast<std::int32_t>(dwRet);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetPolicyProductInf() failed:%d", dwRet);
        return S_FALSE;
    }
    *productInfo = text;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetProductNameList()");
    return S_OK;
}

// errId is 1 before initialization and is left untouched when the agent is not running. Otherwise
// it holds the load result and then the detail lookup result.
HRESULT CZevaAgentCom::ZEVAGetProductComment(const BSTR& policyFile, const BSTR& productId,
                                             BSTR* prodctComment, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetProductComment(policyFile:%s, productId:%s)", policyFile, productId);
    if (!IsInitialized()) {
        *errId = 1;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    // Product id, status and version, separated by TAB; missing parts are empty.
    std::vector<std::u16string> parts = g_ZevaUtil.SplitWstr(productId, u"\t");
    // For example, P01, TAB, 2 splits into P01 and 2 and gains an empty version; any parts past
    // the third are dropped.
    parts.resize(3);

    CZevaPolicy zevaPolicy;
    DWORD dwRet = LoadPolicy(zevaPolicy, policyFile);
    *errId = static_cast<std::int32_t>(dwRet);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", dwRet);
        return S_FALSE;
    }
    dwRet = zevaPolicy.GetPolicyProductDetail(parts[0], parts[1], parts[2], *prodctComment);
    *errId = static_cast<std::int32_t>(dwRet);
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetPolicyProductInf() failed:%d", dwRet);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetProductComment() policyDetail:%s", *prodctComment);
    return S_OK;
}

// Copies the administrator password text, cut to fit its field, and converts each of the profile's
// other settings from text to a number.
HRESULT CZevaAgentCom::ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetAgentInfo()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    CZevaProfile zevaProfile;
    const DWORD dwRet = zevaProfile.LoadProfileFile(ProfilePath());
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", dwRet);
        return S_FALSE;
    }
    SetRecordText(pAgentInfo->admpwd, zevaProfile.GetAdmPwd());
    pAgentInfo->useallusers = TextToInt(zevaProfile.GetUseAllUsers());
    pAgentInfo->minLength = TextToInt(zevaProfile.GetPwdMinLen());
    pAgentInfo->lockcount = TextToInt(zevaProfile.GetPwdLockCnt());
    pAgentInfo->period = TextToInt(zevaProfile.GetPwdPeriod());
    pAgentInfo->displayZeUser = TextToInt(zevaProfile.GetDisplayZeUser());
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetAgentInfo()");
    return S_OK;
}
