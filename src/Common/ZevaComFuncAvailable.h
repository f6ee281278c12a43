// The optional functions switched on for this installation: a table of 256
// flags filled once at start from the registry value "noitidda".
#pragma once

#include "Platform/Types.h"

// Function numbers in use.
constexpr int ZEVA_FNCNUM_RPQ01 = 1; // the provider's "Display WindowsLOGON" behaviour
constexpr int ZEVA_FNCNUM_RPQ02 = 2; // "Staff Number"
constexpr int ZEVA_FNCNUM_RPQ03 = 3; // "LOGOFF MEDIA"
constexpr int ZEVA_FNCNUM_RPQ07 = 7; // the provider's "BlueTooth" behaviour

class CZevaComFuncAvailable {
public:
    CZevaComFuncAvailable();

    // Fills the table from the registry; always true.
    BOOL SetFuncAvailable();
    // Reads the registry value into a 256-byte buffer; the number of bytes read, 0 on any failure.
    DWORD GetRegNOITIDDA(BYTE buffer[256]);
    // The flag of the number (0 to 255), traced.
    BOOL IsFunction(int number);
    // The same lookup without the trace; the number is taken modulo 256.
    BOOL IsFunctionQuiet(int number) const;

    // Traces a feature's decision in the common form, e.g.
    // "========== LOGOFF MEDIA available [ZEVA_FNCNUM_RPQ03] ==========".
    static void TraceDecision(const char* feature, const char* logName, bool available);

private:
    BYTE bFuncAvailable[256];
};

// Constructed at program start right after g_ZevaUtil.
extern CZevaComFuncAvailable g_ZevaComFuncAvailable;
