// The security log: append-only records, each flushed to disk before the call
// returns and each carrying the SHA-256 of the record before it.
#pragma once

#include <string>

#include "Platform/Types.h"

extern "C" {
// Stores one record: level, UTC time, module (product) id, event id, product
// user id, text, Windows user name, message id, extra text, text. 0 on success,
// -1 on failure (last error set).
int ZEStoreLogW(int level, const SYSTEMTIME* time, int moduleId, int eventId, const WCHAR* userId,
                const WCHAR* text1, const WCHAR* winUser, int messageId, const WCHAR* extra,
                const WCHAR* text2);
}

// Checks the whole chain. Returns 0 when intact, else the 1-based number of the
// first record that is missing, altered or out of order (-1 if the log cannot be read).
// Details go to *message when given.
int ZESecLog_Verify(std::u16string* message);
// The log's path of the machine.
std::u16string ZESecLog_Path();
