// The trace log.
#pragma once

#include <cstddef>

#include "Platform/Types.h"

class CCommLog {
public:
    enum Level : int { ZEV_ERR = 1, ZEV_WARNING = 2, ZEV_INFO = 3, ZEV_DEBUG = 4 };
};

extern "C" {
// Reads the trace settings and opens the log; 0 on success.
int ZEVDbgLog_Initialize();
// Writes one line. The format understands %s (a wide string), %S (a narrow
// string), %d, %u, %x, %X, %c and %% with optional width and '-'/'0' flags.
void ZEVDbgLog_PutLog(int moduleId, const WCHAR* moduleName, int level, const WCHAR* format, ...);
// Writes one line whose text is already formatted: length bytes of UTF-8 (not
// looked at for a '%'); moduleName is UTF-8 and ends with a zero.
void ZEVDbgLog_PutLogText(int moduleId, const char* moduleName, int level, const char* text,
                          std::size_t length);
// Waits until every line written so far is in the file.
void ZEVDbgLog_Flush();
void ZEVDbgLog_Terminate();
}
