/*
 * Keeps the Windows logon registry settings in the state the agent needs, each function returning
 * the registry result code with 0 for success. SetGinaReg and ResetGinaReg work as a pair:
 * SetGinaReg saves a foreign logon DLL name under the product's common key before writing its own
 * name, and ResetGinaReg later reads that saved name back to restore it, or deletes the value when
 * nothing was saved. SetGinaReg writes security-log records, and QueryGinaValue is the one reader
 * of the logon DLL value.
 */
#include "Service/ZevaWinlogon.h"

#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"

namespace {

using plat::reg::Hive;

// The logon DLL values are read into a buffer of this many bytes.
constexpr DWORD GINA_READ_MAX = 1024;
// Windows user names are compared on their first 20 characters.
constexpr size_t SHORT_WINUSERNAME_LEN = 20;

// Security-log records of the logon DLL upkeep.
constexpr int SECLOG_KIND_FAILURE = 1;
constexpr int SECLOG_KIND_RECOVERED = 2;
constexpr int SECLOG_CATEGORY_GINA = 217;
constexpr int SECLOG_CODE_GINA_RECOVERED = 21700;
constexpr int SECLOG_CODE_GINA_FAILED = 21701;

// Reads a text value of at most GINA_READ_MAX bytes; the result code of the query.
LONG QueryGinaValue(const plat::reg::Key& key, std::u16string& value) {
    // Clearing first means every failed query leaves the caller with an empty value.
    value.clear();
    std::u16string buffer(GINA_READ_MAX / sizeof(char16_t), u'\0');
    DWORD size = GINA_READ_MAX;
    DWORD type = 0;
    LONG lRet = key.QueryValue(REG_ZE_GINADLL_VALUE, &type, buffer.data(), &size);
    if (lRet != ERROR_SUCCESS)
        return lRet;
    // The query reports bytes, so it is halved into characters: a 7-character name with its
    // terminating zero gives 16 bytes, then 8 characters.
    buffer.resize(size / sizeof(char16_t));
    // Cuts at the first zero, which drops the terminator; with no zero in the data, find gives
    // npos and the whole buffer is kept.
    value = buffer.substr(0, buffer.find(u'\0'));
    return ERROR_SUCCESS;
}

// Records a failed write of the logon DLL setting, with the registry code as the only detail text.
void StoreGinaFailure(LONG code) {
    std::u16string text = u"ErrorCode=[" + plat::text::IntToText(code) + u"]";
    g_ZevaUtil.StoreSecurityLog(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_GINA, u"", u"", u"",
                                SECLOG_CODE_GINA_FAILED, text.c_str(), u"");
}

} // namespace

// Create opens the Winlogon key, or makes it when it is missing.
DWORD SetGinaReg() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetGinaReg()");
    plat::reg::Key regkey;
    LONG lRet = regkey.Create(Hive::LocalMachine, REG_ZE_WINLOGON_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regkey.Create(HKEY_LOCAL_MACHINE, REG_ZE_WINLOGON_KEY) faild:%d", lRet);
        return static_cast<DWORD>(lRet);
    }

    std::u16string szValue;
    // A failed read is handled like an empty value, so nothing is saved aside and the product's
    // DLL is simply written.
    bool read = QueryGinaValue(regkey, szValue) == ERROR_SUCCESS;
    // The comparison ignores case, so a value of any casing counts as already correct and leaves
    // the registry and the security log untouched.
    if (read && plat::text::EqualsNoCase(szValue, ZEVA_GINA_DLL)) {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< SetGinaReg() GinaDLL registry normaly.");
        return ERROR_SUCCESS;
    }

    // Another logon DLL is registered: keep it so that unregistration can put it back.
    if (read && !szValue.empty()) {
        plat::reg::Key regGinaKey;
        lRet = regGinaKey.Create(Hive::LocalMachine, REG_ZE_COMMON_KEY);
        if (lRet != ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_ERROR, "regGinaKey.Create(HKEY_LOCAL_MACHINE, REG_ZE_COMMON_KEY) faild:%d", lRet);
            return static_cast<DWORD>(lRet);
        }
        lRet = regGinaKey.SetString(REG_ZE_GINADLL_VALUE, szValue);
        if (lRet != ERROR_SUCCESS) {
            ZTRACE(ZEVA_LOG_ERROR, "regGinaKey.SetValue(szValue, REG_ZE_GINADLL_VALUE) faild:%d", lRet);
            return static_cast<DWORD>(lRet);
        }
    }

    // Only this write and the Close below record a failure in the security log; failures earlier
    // in this function are traced only.
    lRet = regkey.SetString(REG_ZE_GINADLL_VALUE, ZEVA_GINA_DLL);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regkey.SetValue(orgVal.c_str(), REG_ZE_GINADLL_VALUE) faild:%d", lRet);
        StoreGinaFailure(lRet);
        return static_cast<DWORD>(lRet);
    }
    lRet = regkey.Close();
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regkey.Close() faild:%d", lRet);
        StoreGinaFailure(lRet);
        return static_cast<DWORD>(lRet);
    }
    // A recovery record is stored each time the value was missing or different and has now been
    // rewritten.
    g_ZevaUtil.StoreSecurityLog(SECLOG_KIND_RECOVERED, SECLOG_CATEGORY_GINA, u"", u"", u"",
                                SECLOG_CODE_GINA_RECOVERED, u"", u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetGinaReg() Gina registry recovered.");
    return ERROR_SUCCESS;
}

DWORD ResetGinaReg() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ResetGinaReg()");
    plat::reg::Key regClientkey;
    // Without the common key there is nothing to restore from, so the Winlogon key is left as it
    // is.
    LONG lRet = regClientkey.Open(Hive::LocalMachine, REG_ZE_COMMON_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regClientkey.Oepn(HKEY_LOCAL_MACHINE, REG_ZE_COMMON_KEY) faild:%d", lRet);
        return static_cast<DWORD>(lRet);
    }
    std::u16string szValue;
    lRet = QueryGinaValue(regClientkey, szValue);
    // A saved value that cannot be read counts as none, which leads to deleting the product's DLL
    // entry below.
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regClientkey.QueryValue(szValue, REG_ZE_GINADLL_VALUE, &dwLen) faild:%d",
               lRet);
        szValue.clear();
    }
    regClientkey.Close();

    plat::reg::Key regGinaKey;
    lRet = regGinaKey.Open(Hive::LocalMachine, REG_ZE_WINLOGON_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regGinaKey.Oepn(HKEY_LOCAL_MACHINE, REG_ZE_WINLOGON_KEY) faild:%d", lRet);
    } else if (!szValue.empty()) {
        lRet = regGinaKey.SetString(REG_ZE_GINADLL_VALUE, szValue);
        if (lRet != ERROR_SUCCESS)
            ZTRACE(ZEVA_LOG_ERROR, "regGinaKey.SetValue(szValue, REG_ZE_GINADLL_VALUE) faild:%d", lRet);
    } else {
        lRet = regGinaKey.DeleteValue(REG_ZE_GINADLL_VALUE);
        if (lRet != ERROR_SUCCESS)
            ZTRACE(ZEVA_LOG_ERROR, "regGinaKey.DeleteValue(REG_ZE_GINADLL_VALUE) faild:%d", lRet);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ResetGinaReg()");
    // The code returned is from the last Winlogon step: its open, the write or the delete.
    return static_cast<DWORD>(lRet);
}

DWORD DenyMultipleSession() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> DenyMultipleSession()");
    plat::reg::Key regKey;
    LONG lRet = regKey.Open(Hive::LocalMachine, REG_ZE_WINLOGON_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regGinaKey.Oepn(HKEY_LOCAL_MACHINE, REG_ZE_WINLOGON_KEY) faild:%d", lRet);
    } else {
        // A DWORD of 0 turns multiple sessions off; the key is only opened, never created.
        lRet = regKey.SetDword(REG_ZE_ALLOWMULTI_VALUE, 0);
        if (lRet == ERROR_SUCCESS)
            ZTRACE(ZEVA_LOG_NORMAL, "update AllowMultipleTSSessions.");
        else
            ZTRACE(ZEVA_LOG_ERROR, "regKey.SetValue(REG_ZE_ALLOWMULTI_VALUE) faild:%d", lRet);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DenyMultipleSession()");
    return static_cast<DWORD>(lRet);
}

DWORD DelLogWinuserReg() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> DelLogWinuserReg()");
    plat::reg::Key regLogService;
    LONG lRet = regLogService.Open(Hive::LocalMachine, REG_ZE_LOGSERVICE_KEY);
    if (lRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "regLogService.Oepn() faild:%d", lRet);
    } else {
        // A failed delete is traced at normal level, though its code is still returned.
        lRet = regLogService.DeleteValue(REG_ZE_WINUSER_VALUE);
        if (lRet != ERROR_SUCCESS)
            ZTRACE(ZEVA_LOG_NORMAL, "regLogService.DeleteValue() faild:%d", lRet);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DelLogWinuserRegd()=%d", lRet);
    return static_cast<DWORD>(lRet);
}

// Query failure and name mismatch both give FALSE.
BOOL VerifySessionId(const std::u16string& winUserName, DWORD sessionId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> VerifySessionId(szWinUserName:%s,dwSessionId:%d)", winUserName, sessionId);
    // Only the first 20 characters take part in the comparison, so a 25-character name matches a
    // session user equal to its first 20 characters.
    std::u16string szShortName = winUserName.substr(0, SHORT_WINUSERNAME_LEN);
    ZTRACE(ZEVA_LOG_NORMAL, "convert to short winusername (%s -> %s)", winUserName, szShortName);

    BOOL result = FALSE;
    std::u16string sessionUser;
    if (!plat::wts::WTSQuerySessionInformation(sessionId, plat::wts::WTSUserName, sessionUser)) {
        ZTRACE(ZEVA_LOG_ERROR, "WTSQuerySessionInformation() is failed.");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "compare (%s, %s)", szShortName, sessionUser);
        // Case is ignored, and the session user is compared as the query returned it, without
        // cutting.
        if (plat::text::EqualsNoCase(szShortName, sessionUser)) {
            ZTRACE(ZEVA_LOG_NORMAL, "VerifySessionId(%s) is success.", szShortName);
            result = TRUE;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< VerifySessionId()");
    return result;
}
