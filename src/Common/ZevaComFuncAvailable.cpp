/*
 * Holds a 256-entry table of feature flags, built once by the global object's constructor. The
 * registry value is read as raw bytes, and each byte read names one feature number whose flag
 * becomes TRUE. Afterwards IsFunction and IsFunctionQuiet only read the table. Priority 102 places
 * construction after the log context at 101, whose tracing the constructor already uses.
 */
#include "ZevaComFuncAvailable.h"

#include <cstring>

#include "Platform/Registry.h"
#include "ZevaUtil.h"

CZevaComFuncAvailable g_ZevaComFuncAvailable __attribute__((init_priority(102)));

namespace {
constexpr char16_t kPatchKey[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\PATCH";
constexpr char16_t kFunctionValue[] = u"noitidda";
constexpr DWORD kTableSize = 256;
} // namespace

CZevaComFuncAvailable::CZevaComFuncAvailable() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaComFuncAvailable");
    // Every flag starts FALSE, so a missing key or value leaves every feature off.
    std::memset(bFuncAvailable, 0, sizeof bFuncAvailable);
    SetFuncAvailable();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaComFuncAvailable");
}

BOOL CZevaComFuncAvailable::SetFuncAvailable() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetFuncAvailable");
    BYTE buffer[kTableSize] = {};
    const DWORD size = GetRegNOITIDDA(buffer);
    ZTRACE(ZEVA_LOG_NORMAL, "SetFuncAvailable NOITIDDA size=%d", size);
    for (DWORD i = 0; i < size && i < kTableSize; ++i) {
        // Each byte is an index, not a flag: bytes 01 03 switch on numbers 1 and 3. A repeated
        // byte changes nothing, and a byte 00 switches on number 0.
        bFuncAvailable[buffer[i]] = TRUE;
        ZTRACE(ZEVA_LOG_NORMAL, "bFuncAvailable[%d]=TRUE", buffer[i]);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetFuncAvailable()");
    return TRUE;
}

DWORD CZevaComFuncAvailable::GetRegNOITIDDA(BYTE buffer[256]) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetRegNOITIDDA");
    plat::reg::Key key;
    LONG ret = key.Open(plat::reg::Hive::LocalMachine, kPatchKey);
    if (ret != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegOpenKeyExW() is failed : lRet = %d", ret);
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegNOITIDDA()");
        return 0;
    }
    // size goes in as the buffer's capacity and comes back as the number of bytes the query wrote.
    DWORD size = kTableSize;
    DWORD type = 0;
    ZTRACE(ZEVA_LOG_NORMAL, "RegQueryValueExW() before dwSize = %d", size);
    ret = key.QueryValue(kFunctionValue, &type, buffer, &size);
    key.Close();
    if (ret != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() is failed : lRet = %d", ret);
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegNOITIDDA()");
        return 0;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "RegQueryValueExW() success after dwSize = %d", size);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegNOITIDDA()");
    return size;
}

BOOL CZevaComFuncAvailable::IsFunction(int number) {
    // A negative number, or one of 256 or more, reads as FALSE.
    const BOOL flag = (number >= 0 && number < static_cast<int>(kTableSize)) ? bFuncAvailable[number] : FALSE;
    ZTRACE(ZEVA_LOG_NORMAL, ">>> IsFunction[%x]=%d <<<", number, flag);
    return flag;
}

BOOL CZevaComFuncAvailable::IsFunctionQuiet(int number) const {
    // The number is cast to unsigned before the modulo, so -1 maps to 255 and 257 maps to 1.
    return bFuncAvailable[static_cast<unsigned>(number) % kTableSize];
}

void CZevaComFuncAvailable::TraceDecision(const char* feature, const char* logName, bool available) {
    if (available)
        ZTRACE(ZEVA_LOG_NORMAL, "========== %s available [%s] ==========", feature, logName);
    else
        ZTRACE(ZEVA_LOG_NORMAL, "---------- %s unavailable [%s] ----------", feature, logName);
}
