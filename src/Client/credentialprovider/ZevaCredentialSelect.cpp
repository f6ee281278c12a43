// Selecting the tile: waiting for the agent service and reading the agent's
// settings before the product user authenticates.
#include <string>

#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "ZevaCredential.h"
#include "ZevaProvider.h"
#include "ZevaTextCopy.h"
#include "helpers.h"

using namespace plat::credui;

namespace {

constexpr char16_t kAgentServiceName[] = u"zevaClientAgent";
constexpr DWORD kServiceRunning = 4;
// The agent service is waited for at most this long when the tile is selected.
constexpr DWORD kServiceWaitMs = 90000;
constexpr DWORD kServicePollMs = 100;
constexpr int kDefaultLockCount = 3;

} // namespace

HRESULT ZevaCredential::SetSelected(BOOL* pbAutoLogon) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetSelected()");
    if (pbAutoLogon == nullptr)
        return E_INVALIDARG;
    *pbAutoLogon = FALSE;
    ZevaProvider& provider = *m_pProvider;

    if (m_pCredProvCredentialEvents != nullptr) {
        SetField(ZFI_PASSWORD, u"");
        if (HideWinUserName(provider.m_LogonState)) {
            ZTRACE(ZEVA_LOG_NORMAL, "WinUserName is not display.");
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "WinUserName is display.");
            WCHAR user[kUserNameChars] = {};
            WCHAR domain[kDomainChars] = {};
            if (!provider.GetRegLogonInfo(user, kUserNameChars, domain, kDomainChars))
                user[0] = 0;
            SetField(ZFI_USERNAME, user);
        }
    }

    if (!provider.m_LoginComp) {
        if (m_pCredProvCredentialEvents != nullptr) {
            HWND hwnd = nullptr;
            if (SUCCEEDED(m_pCredProvCredentialEvents->OnCreatingWindow(&hwnd)))
                m_hwnd = hwnd;
        }
        if (!provider.GetRegDefaultUserName(m_DefUserName, kProductUserChars))
            ZTRACE(ZEVA_LOG_WARNING, "GetRegDefaultUserName() is failed");
        CopyText(provider.m_AuthInfo.userId, m_DefUserName);
        provider.GetRegDlgSleepTime(&m_dwSleepTime);
        ZTRACE(ZEVA_LOG_NORMAL, "m_dwSleepTime = [%d]", static_cast<int>(m_dwSleepTime));

        // (The ready window opens here, on a thread of its own.)

        // The agent service may still be starting.
        const ULONGLONG start = plat::time::GetTickCount64();
        while (ZevaProvider::GetServiceStatus(kAgentServiceName) != kServiceRunning) {
            if (plat::time::GetTickCount64() - start > plat::time::ScaleMs(kServiceWaitMs)) {
                ZTRACE(ZEVA_LOG_WARNING, "Service status watch is timeout.");
                break;
            }
            plat::time::Sleep(kServicePollMs);
        }

        ZEVAAGENTINFO agentInfo{};
        int iLockCount = kDefaultLockCount;
        if (provider.ComGetAgentInfo(&agentInfo))
            iLockCount = agentInfo.lockcount;
        else
            ZTRACE(ZEVA_LOG_ERROR, "ComGetAgentInfo() is failed");
        ZTRACE(ZEVA_LOG_NORMAL, "m_iLockCount = %d", iLockCount);

        // (The ready window closes here; the lock-out at start and the product
        // logon dialog follow, and set m_LoginComp once the product user has
        // authenticated.)
    }

    if (provider.m_UnlockCompFlg) {
        ZTRACE(ZEVA_LOG_NORMAL, "m_UnlockCompFlg is TRUE %d", provider.m_UnlockCompFlg);
        provider.m_AutoWinLogon = FALSE;
        *pbAutoLogon = FALSE;
        SetField(ZFI_PASSWORD, u"");
        SetField(ZFI_USERNAME, u"");
        provider.SetRegLogonInfo(u"", u"");
    } else {
        if (provider.m_DomainFailedFlg == 1)
            provider.m_AutoWinLogon = FALSE;
        *pbAutoLogon = provider.m_AutoWinLogon;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetSelected() bAutoLogon = %d", *pbAutoLogon);
    return S_OK;
}
